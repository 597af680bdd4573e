// The agent's stand-ins for the platform: root prefix, the kernel log device,
// the raw-flash driver's requests, the frame buffer and console, device
// nodes, exec, sleep and reboot. On the real root every call is the real
// one; under a root prefix (MIRVATO_ROOT) nothing touches the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Prepends the root prefix to an absolute path. Every absolute path the
// agent opens goes through here.
std::string ua_path(const char* path);
// The agent's own files: `path` under the root prefix when no part of it
// below the root is a symbolic link (and none is ".."); false otherwise,
// with errno ELOOP.
bool ua_own_path(const char* path, std::string* out);
// open(2) of an own file through ua_own_path, never following a link.
int ua_open(const char* path, int flags, unsigned mode = 0);
// unlink(2) of an own file through ua_own_path.
int ua_unlink(const char* path);
// fsync(2) of the folder `dir` (a real path, as opened), or of the folder
// that holds `path`: an entry made, renamed or removed there survives a
// power cut only then. 0 or -1.
int plat_sync_folder(const std::string& dir);
int plat_sync_parent(const std::string& path);
// open(2) of a real path; a file that O_CREAT makes has its folder synced
// before the descriptor is returned.
int plat_open_synced(const std::string& path, int flags, unsigned mode);
// Owner and mode of a tree entry `path` (a real path) through its open
// descriptor `fd`; the owner of a link, which cannot be opened, by path
// (fd -1, the link itself is changed). A change survives a power cut only
// once it is synced: the entry through its descriptor (plat_sync_entry),
// or, for a link, the file system that holds it (plat_sync_fs). 0 or -1.
int plat_set_owner(int fd, const std::string& path, unsigned uid, unsigned gid);
int plat_set_mode(int fd, const std::string& path, unsigned mode);
int plat_sync_entry(int fd, const std::string& path);
int plat_sync_fs(const std::string& path);
// True when a root prefix is set (scratch root: no real device is touched).
bool plat_under_root();

// Settings of the stand-ins. Read from the environment by plat_init() and
// changeable by tests.
struct plat_settings {
  std::string root;
  // Frame-buffer geometry of a node that is a regular file.
  uint32_t fb_xres = 480;
  uint32_t fb_yres = 800;
  uint32_t fb_bpp = 32;
  // Pan requests that fail before one succeeds (tests of the bounded retry).
  int fb_pan_failures = 0;
  // Milliseconds slept per requested second under a root prefix.
  int sleep_ms_per_second = 1000;
  // Power cut: number of flash page writes and backup-file writes allowed
  // before the process dies as on power loss; -1 is no limit.
  long write_budget = -1;
  // Page number whose read or write fails (-1: none).
  long fail_read_page = -1;
  long fail_write_page = -1;
  // Told the folder of each successful folder sync (tests of their order).
  void (*on_folder_sync)(const std::string& dir) = nullptr;
  // Told each change of a tree entry's mode or owner before it is made, and
  // each sync that makes such changes durable: of the entry itself, or
  // (whole_fs) of every entry on the file system that holds `path`. Tests
  // of what a power cut keeps use them.
  void (*on_attr_change)(const std::string& path) = nullptr;
  void (*on_attr_sync)(const std::string& path, bool whole_fs) = nullptr;
};
extern plat_settings g_plat;
void plat_init();

// Counts one persistent write; dies (exit status 75) when the budget is
// spent, as if the power had been cut before the write.
void plat_power_cut_point();
// Writes counted since plat_init under a budget; -1 without one.
long plat_writes_used();

// Kernel message device: creates the temporary node (0600, 1:11) at `path`.
int plat_mknod_kmsg(const char* path);
// Opens the kernel message node created above.
int plat_open_kmsg(const char* path);
// Block nodes of the raw-flash driver.
int plat_mknod_block(const char* path, unsigned dev);

// Raw-flash driver requests.
constexpr unsigned long QBM_GET_DEV_INFO = 0x8A21;
constexpr unsigned long QBM_READ_PAGE = 0x8A27;
constexpr unsigned long QBM_WRITE_PAGE = 0x8A28;
constexpr unsigned long QBM_UNLOCK_ALL = 0x8A29;
constexpr uint32_t QBM_PAGE_DATA = 4096;
// Geometry a regular file stands in with: 4 KiB pages, 256 KiB units.
constexpr uint32_t QBM_FILE_PAGE = 4096;
constexpr uint32_t QBM_FILE_UNIT = 0x40000;

struct qbm_dev_info {
  uint32_t phy_unit_size;
  uint32_t num_units;
  uint32_t page_msize;
  uint32_t page_ssize;
  uint32_t reserved;
};
struct qbm_page_request {
  uint32_t page;
  uint8_t data[QBM_PAGE_DATA];
};
int plat_qbm_ioctl(int fd, unsigned long request, void* arg);

// A raw-flash node kept open for the whole run: opened once (no link
// followed), its kind learned once, its geometry and unlock state noted by
// the flash layer. plat_init() and plat_qbm_close_all() forget every node.
struct plat_qbm_node {
  std::string path;
  int fd = -1;
  bool regular = false;  // a flash file: pages are moved many per call
  long long file_size = 0;
  bool have_info = false;
  bool unlocked = false;
  qbm_dev_info info{};
};
// The open node of `path` (as the agent names it), or null with errno set.
plat_qbm_node* plat_qbm_open(const char* path);
void plat_qbm_close_all();
// Moves `count` pages of `psize` bytes from page `first` on between the node
// and `mem` (request QBM_READ_PAGE or QBM_WRITE_PAGE; a write takes whole
// pages from mem). A flash file moves them in one call, a driver node one
// request per page, as its interface allows. A page that fails is reported
// ("reading NAND page" / "writing NAND page") and skipped (a read leaves it
// 0xFF); the result is then -1, else 0. Each page written counts against
// the power-cut budget, in page order.
int plat_qbm_pages(plat_qbm_node* n, unsigned long request, uint32_t first, uint32_t count,
                   uint8_t* mem, uint32_t psize);
// Bytes [address, address + size) of a flash file in one call, when every
// page they touch is one the driver would give: 0. Otherwise (a driver node,
// a page outside the file or set to fail) nothing is read and the result is
// 1, so the caller goes page by page.
int plat_qbm_read_bytes(plat_qbm_node* n, uint64_t address, uint32_t size, uint8_t* mem);

// Frame buffer: the fields of the kernel's variable screen record we use.
struct plat_fb_var {
  uint32_t xres, yres, xres_virtual, yres_virtual, xoffset, yoffset, bits_per_pixel;
};
int plat_fb_get_var(int fd, plat_fb_var* v);
int plat_fb_put_var(int fd, const plat_fb_var* v);
int plat_fb_pan(int fd, const plat_fb_var* v);
// Maps `len` bytes of the frame buffer (a regular file is grown to fit).
void* plat_fb_map(int fd, size_t len);
int plat_console_graphics(int fd);

// Process control.
void plat_sleep(unsigned seconds);
// reboot(2) with RESTART2 and `arg`; under a root prefix the argument is
// recorded in <root>/reboot and the process exits.
void plat_reboot(const char* arg);
// Runs "reboot recovery"; under a root prefix recorded like plat_reboot.
void plat_reboot_recovery();
// Never returns: the real device reboots; a scratch root just exits.
[[noreturn]] void plat_wait_forever();
// execv of `path` (through the root prefix) with `argv0` as argv[0].
int plat_exec(const char* path, const char* argv0);
