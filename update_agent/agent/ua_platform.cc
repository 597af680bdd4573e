#include "ua_platform.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/reboot.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

plat_settings g_plat;
static long g_budget_at_start = -1;

static long env_long(const char* name, long def) {
  const char* v = getenv(name);
  if (v == nullptr || *v == 0) return def;
  char* end = nullptr;
  long r = strtol(v, &end, 0);
  return (end != nullptr && *end == 0) ? r : def;
}

void plat_init() {
  const char* r = getenv("MIRVATO_ROOT");
  g_plat.root = r ? r : "";
  while (g_plat.root.size() > 1 && g_plat.root.back() == '/') g_plat.root.pop_back();
  if (g_plat.root == "/") g_plat.root.clear();
  g_plat.fb_xres = static_cast<uint32_t>(env_long("MIRVATO_FB_XRES", 480));
  g_plat.fb_yres = static_cast<uint32_t>(env_long("MIRVATO_FB_YRES", 800));
  g_plat.fb_bpp = static_cast<uint32_t>(env_long("MIRVATO_FB_BPP", 32));
  g_plat.fb_pan_failures = static_cast<int>(env_long("MIRVATO_FB_PAN_FAILURES", 0));
  g_plat.sleep_ms_per_second = static_cast<int>(env_long("MIRVATO_SLEEP_MS_PER_S", 1000));
  g_plat.write_budget = env_long("MIRVATO_WRITE_BUDGET", -1);
  plat_qbm_close_all();
  static bool reported;
  g_budget_at_start = g_plat.write_budget;
  if (g_budget_at_start >= 0 && !reported) {
    // How many writes a run made, so that a cut can be placed inside it.
    reported = true;
    atexit([] {
      if (plat_writes_used() >= 0)
        fprintf(stderr, "power-cut budget: %ld writes used\n", plat_writes_used());
    });
  }
}

long plat_writes_used() {
  return g_budget_at_start < 0 ? -1 : g_budget_at_start - g_plat.write_budget;
}

bool ua_own_path(const char* path, std::string* out) {
  *out = ua_path(path);
  if (path == nullptr || path[0] != '/') return path != nullptr;
  std::string part = g_plat.root;
  for (const char* p = path; *p != 0;) {
    while (*p == '/') p++;
    const char* q = p;
    while (*q != 0 && *q != '/') q++;
    std::string name(p, static_cast<size_t>(q - p));
    p = q;
    if (name.empty() || name == ".") continue;
    struct stat st;
    part += "/" + name;
    if (name == ".." || (lstat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      fprintf(stderr, "refusing %s: a link or \"..\" on the way\n", path);
      errno = ELOOP;
      return false;
    }
  }
  return true;
}

int ua_open(const char* path, int flags, unsigned mode) {
  std::string p;
  if (!ua_own_path(path, &p)) return -1;
  return plat_open_synced(p, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int ua_unlink(const char* path) {
  std::string p;
  if (!ua_own_path(path, &p)) return -1;
  plat_power_cut_point();
  int r = unlink(p.c_str());
  if (r == 0) plat_sync_parent(p);
  return r;
}

int plat_sync_folder(const std::string& dir) {
  int fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = fsync(fd);
  close(fd);
  if (r == 0 && g_plat.on_folder_sync) g_plat.on_folder_sync(dir.empty() ? "/" : dir);
  return r;
}

int plat_sync_parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return plat_sync_folder(".");
  return plat_sync_folder(path.substr(0, slash));
}

int plat_open_synced(const std::string& path, int flags, unsigned mode) {
  struct stat st;
  bool made = (flags & O_CREAT) != 0 && lstat(path.c_str(), &st) != 0;
  int fd = open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd >= 0 && made && plat_sync_parent(path) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int plat_set_owner(int fd, const std::string& path, unsigned uid, unsigned gid) {
  if (g_plat.on_attr_change) g_plat.on_attr_change(path);
  return fd >= 0 ? fchown(fd, uid, gid) : lchown(path.c_str(), uid, gid);
}

int plat_set_mode(int fd, const std::string& path, unsigned mode) {
  if (g_plat.on_attr_change) g_plat.on_attr_change(path);
  return fchmod(fd, static_cast<mode_t>(mode));
}

int plat_sync_entry(int fd, const std::string& path) {
  int r = fsync(fd);
  if (r == 0 && g_plat.on_attr_sync) g_plat.on_attr_sync(path, false);
  return r;
}

int plat_sync_fs(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = syncfs(fd);
  close(fd);
  if (r == 0 && g_plat.on_attr_sync) g_plat.on_attr_sync(path, true);
  return r;
}

bool plat_under_root() {
  return !g_plat.root.empty();
}

std::string ua_path(const char* path) {
  if (path == nullptr) return std::string();
  if (path[0] != '/' || g_plat.root.empty()) return path;
  return g_plat.root + path;
}

void plat_power_cut_point() {
  if (g_plat.write_budget < 0) return;
  if (g_plat.write_budget == 0) {
    fflush(nullptr);
    _exit(75);
  }
  g_plat.write_budget--;
}

// --- device nodes ---------------------------------------------------------------

int plat_mknod_kmsg(const char* path) {
  std::string p = ua_path(path);
  if (!plat_under_root()) return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 11));
  // The node stands for the kernel log, which is <root>/dev/kmsg here.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

int plat_open_kmsg(const char* path) {
  std::string p = ua_path(path);
  if (!plat_under_root()) return open(p.c_str(), O_RDWR);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return -1;
  return open(ua_path("/dev/kmsg").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
}

int plat_mknod_block(const char* path, unsigned dev) {
  std::string p = ua_path(path);
  if (!plat_under_root()) {
    return mknod(p.c_str(), S_IFBLK | 0600, makedev((dev >> 8) & 0xFF, dev & 0xFF));
  }
  // A scratch root never gets real device nodes: a missing node becomes an
  // empty flash file (a partition of size 0), an existing one is kept.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

// --- raw flash ---------------------------------------------------------------------

static bool is_regular(int fd, off_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

// A scratch root never reaches a real driver, whatever node it holds.
static int real_ioctl(int fd, unsigned long request, void* arg) {
  if (plat_under_root()) {
    errno = ENOTTY;
    return -1;
  }
  return ioctl(fd, request, arg);
}

// Few nodes per run; a vector keeps the handed-out pointers only until the
// next open, so nodes live in their own allocations.
static std::vector<std::unique_ptr<plat_qbm_node>> g_nodes;

static plat_qbm_node* node_of_fd(int fd) {
  for (auto& n : g_nodes) {
    if (n->fd == fd) return n.get();
  }
  return nullptr;
}

plat_qbm_node* plat_qbm_open(const char* path) {
  for (auto& n : g_nodes) {
    if (n->path == path) return n.get();
  }
  int fd = ua_open(path, O_RDWR, 0644);
  if (fd < 0) return nullptr;
  auto n = std::make_unique<plat_qbm_node>();
  n->path = path;
  n->fd = fd;
  off_t size = 0;
  n->regular = is_regular(fd, &size);
  n->file_size = size;
  g_nodes.push_back(std::move(n));
  return g_nodes.back().get();
}

void plat_qbm_close_all() {
  for (auto& n : g_nodes) close(n->fd);
  g_nodes.clear();
}

int plat_qbm_ioctl(int fd, unsigned long request, void* arg) {
  off_t size = 0;
  const plat_qbm_node* node = node_of_fd(fd);
  if (node != nullptr) {
    if (!node->regular) return real_ioctl(fd, request, arg);
    size = static_cast<off_t>(node->file_size);
  } else if (!is_regular(fd, &size)) {
    return real_ioctl(fd, request, arg);
  }
  uint32_t pages = static_cast<uint32_t>(size / QBM_FILE_PAGE);
  switch (request) {
    case QBM_GET_DEV_INFO: {
      auto* info = static_cast<qbm_dev_info*>(arg);
      *info = {QBM_FILE_UNIT, static_cast<uint32_t>(size / QBM_FILE_UNIT), QBM_FILE_PAGE, 128, 0};
      return 0;
    }
    case QBM_UNLOCK_ALL:
      return 0;
    case QBM_READ_PAGE:
    case QBM_WRITE_PAGE: {
      auto* req = static_cast<qbm_page_request*>(arg);
      // The driver refuses pages outside the partition.
      if (req->page >= pages) {
        errno = EINVAL;
        return -1;
      }
      off_t off = static_cast<off_t>(req->page) * QBM_FILE_PAGE;
      if (request == QBM_READ_PAGE) {
        if (static_cast<long>(req->page) == g_plat.fail_read_page) {
          errno = EIO;
          return -1;
        }
        return pread(fd, req->data, QBM_FILE_PAGE, off) == QBM_FILE_PAGE ? 0 : -1;
      }
      if (static_cast<long>(req->page) == g_plat.fail_write_page) {
        errno = EIO;
        return -1;
      }
      plat_power_cut_point();
      return pwrite(fd, req->data, QBM_FILE_PAGE, off) == QBM_FILE_PAGE ? 0 : -1;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

static int page_failed(bool reading, uint8_t* mem, uint32_t psize) {
  perror(reading ? "reading NAND page" : "writing NAND page");
  if (reading) memset(mem, 0xFF, psize);
  return -1;
}

// One request per page, through the driver's page buffer.
static int pages_by_request(plat_qbm_node* n, unsigned long request, uint32_t first, uint32_t count,
                            uint8_t* mem, uint32_t psize) {
  const bool reading = request == QBM_READ_PAGE;
  int rc = 0;
  qbm_page_request req;
  for (uint32_t i = 0; i < count; i++, mem += psize) {
    req.page = first + i;
    memset(req.data, 0xFF, psize);
    if (!reading) memcpy(req.data, mem, psize);
    if (plat_qbm_ioctl(n->fd, request, &req) != 0) {
      rc = page_failed(reading, mem, psize);
      continue;
    }
    if (reading) memcpy(mem, req.data, psize);
  }
  return rc;
}

static long pages_in_file(const plat_qbm_node* n) {
  return static_cast<long>(n->file_size / QBM_FILE_PAGE);
}

// Pages [first, first + count) of a flash file in one pread or pwrite; none
// of them is outside the file or set to fail.
static int file_pages(plat_qbm_node* n, bool reading, uint32_t first, uint32_t count,
                      uint8_t* mem) {
  off_t off = static_cast<off_t>(first) * QBM_FILE_PAGE;
  if (reading) {
    size_t len = static_cast<size_t>(count) * QBM_FILE_PAGE;
    return pread(n->fd, mem, len, off) == static_cast<ssize_t>(len) ? 0 : -1;
  }
  // A cut lands between two pages: those before it are on the flash.
  uint32_t allowed = count;
  if (g_plat.write_budget >= 0 && g_plat.write_budget < static_cast<long>(count)) {
    allowed = static_cast<uint32_t>(g_plat.write_budget);
  }
  size_t len = static_cast<size_t>(allowed) * QBM_FILE_PAGE;
  if (allowed > 0 && pwrite(n->fd, mem, len, off) != static_cast<ssize_t>(len)) return -1;
  if (g_plat.write_budget >= 0) g_plat.write_budget -= allowed;
  if (allowed < count) plat_power_cut_point();
  return 0;
}

int plat_qbm_pages(plat_qbm_node* n, unsigned long request, uint32_t first, uint32_t count,
                   uint8_t* mem, uint32_t psize) {
  if (!n->regular || psize != QBM_FILE_PAGE) {
    return pages_by_request(n, request, first, count, mem, psize);
  }
  const bool reading = request == QBM_READ_PAGE;
  const long fail = reading ? g_plat.fail_read_page : g_plat.fail_write_page;
  const long end = pages_in_file(n);
  int rc = 0;
  uint32_t i = 0;
  while (i < count) {
    long page = static_cast<long>(first) + i;
    // The stretch up to the next page that the driver would refuse.
    uint32_t run = 0;
    while (i + run < count && page + run < end && page + run != fail) run++;
    if (run == 0) {
      errno = page == fail ? EIO : EINVAL;
      rc = page_failed(reading, mem + static_cast<size_t>(i) * psize, psize);
      i++;
      continue;
    }
    uint8_t* at = mem + static_cast<size_t>(i) * psize;
    if (file_pages(n, reading, static_cast<uint32_t>(page), run, at) != 0) {
      rc = page_failed(reading, at, 0);
      if (reading) memset(at, 0xFF, static_cast<size_t>(run) * psize);
    }
    i += run;
  }
  return rc;
}

int plat_qbm_read_bytes(plat_qbm_node* n, uint64_t address, uint32_t size, uint8_t* mem) {
  if (!n->regular || n->info.page_msize != QBM_FILE_PAGE || size == 0) return 1;
  const long first = static_cast<long>(address / QBM_FILE_PAGE);
  const long last = static_cast<long>((address + size - 1) / QBM_FILE_PAGE);
  const long fail = g_plat.fail_read_page;
  if (last >= pages_in_file(n) || (fail >= first && fail <= last)) return 1;
  return pread(n->fd, mem, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size) ? 0 : 1;
}

// --- frame buffer and console -----------------------------------------------------

static fb_var_screeninfo g_real_var;

int plat_fb_get_var(int fd, plat_fb_var* v) {
  if (is_regular(fd, nullptr)) {
    *v = {g_plat.fb_xres, g_plat.fb_yres, g_plat.fb_xres, g_plat.fb_yres, 0, 0, g_plat.fb_bpp};
    return 0;
  }
  if (real_ioctl(fd, FBIOGET_VSCREENINFO, &g_real_var) != 0) return -1;
  *v = {g_real_var.xres,    g_real_var.yres,    g_real_var.xres_virtual,  g_real_var.yres_virtual,
        g_real_var.xoffset, g_real_var.yoffset, g_real_var.bits_per_pixel};
  return 0;
}

int plat_fb_put_var(int fd, const plat_fb_var* v) {
  if (is_regular(fd, nullptr)) return 0;
  g_real_var.xoffset = v->xoffset;
  g_real_var.yoffset = v->yoffset;
  return real_ioctl(fd, FBIOPUT_VSCREENINFO, &g_real_var);
}

int plat_fb_pan(int fd, const plat_fb_var* v) {
  if (is_regular(fd, nullptr)) {
    if (g_plat.fb_pan_failures > 0) {
      g_plat.fb_pan_failures--;
      errno = EBUSY;
      return -1;
    }
    return 0;
  }
  g_real_var.xoffset = v->xoffset;
  g_real_var.yoffset = v->yoffset;
  return real_ioctl(fd, FBIOPAN_DISPLAY, &g_real_var);
}

void* plat_fb_map(int fd, size_t len) {
  off_t size = 0;
  if (is_regular(fd, &size) && static_cast<size_t>(size) < len) {
    if (ftruncate(fd, static_cast<off_t>(len)) != 0) return MAP_FAILED;
  }
  return mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

int plat_console_graphics(int fd) {
  if (is_regular(fd, nullptr)) return 0;
  return real_ioctl(fd, KDSETMODE, reinterpret_cast<void*>(KD_GRAPHICS));
}

// --- process control ----------------------------------------------------------------

void plat_sleep(unsigned seconds) {
  if (!plat_under_root()) {
    sleep(seconds);
    return;
  }
  long ms = static_cast<long>(seconds) * g_plat.sleep_ms_per_second;
  if (ms > 0) usleep(static_cast<useconds_t>(ms * 1000));
}

static void record_reboot(const char* arg) {
  std::string p = ua_path("/reboot");
  FILE* f = fopen(p.c_str(), "w");
  if (f != nullptr) {
    fprintf(f, "%s\n", arg);
    fclose(f);
  }
  fflush(nullptr);
  exit(0);
}

void plat_reboot(const char* arg) {
  if (plat_under_root()) record_reboot(arg);
  sync();
  syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2, arg);
}

void plat_reboot_recovery() {
  if (plat_under_root()) record_reboot("recovery");
  if (system("reboot recovery") != 0) perror("reboot recovery");
}

void plat_wait_forever() {
  if (plat_under_root()) exit(0);
  for (;;) pause();
}

int plat_exec(const char* path, const char* argv0) {
  std::string p = ua_path(path);
  char* const argv[] = {const_cast<char*>(argv0), nullptr};
  fflush(nullptr);
  return execv(p.c_str(), argv);
}
