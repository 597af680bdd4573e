// File-system porting functions the engine calls for a file-system
// partition: files, folders, links and attributes under the mount point.
// Every path is confined to the partition's mount point under the root
// prefix; a path that would leave it is refused before anything changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eng_entry.h"
#include "ua_int.h"
#include "ua_platform.h"
#include "ua_port_fs.h"

namespace {

constexpr uint32_t kErrOpenRead = 0x800000CD;
constexpr uint32_t kErrOpen = 0x800000CE;
constexpr uint32_t kErrClose = 0x800000D3;
constexpr uint32_t kErrRead = 0x80000023;
constexpr uint32_t kErrWrite = 0x80000021;
constexpr uint32_t kErrSize = 0x800000D2;
constexpr uint32_t kErrResize = 0x800000D1;
constexpr uint32_t kErrDelete = 0x800000D0;
constexpr uint32_t kErrFile = 0x80000000;
constexpr uint32_t kErrArgument = 0x80000002;
constexpr uint32_t kErrLink = 0x800100E3;
constexpr uint32_t kNoQuery = 0xEFFFFFFF;
constexpr size_t kPathMax = 255;
constexpr size_t kAttribBuf = 24;
constexpr size_t kCopyChunk = 32768;

const char* mount_point(ua_device_ops* h) {
  if (h == nullptr || h->entry == nullptr || h->entry->type != FOTA_TYPE_FS) return "/";
  return h->entry->device;
}

// Lexical form of an absolute path: single separators, no "." parts; false
// for a relative path, and for ".." unless `pop` resolves it (as inside a
// root: never above it).
bool normalise(const std::string& in, std::string* out, bool pop = false) {
  if (in.empty() || in[0] != '/') return false;
  out->clear();
  size_t i = 0;
  while (i < in.size()) {
    while (i < in.size() && in[i] == '/') i++;
    size_t j = in.find('/', i);
    if (j == std::string::npos) j = in.size();
    std::string part = in.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!pop) return false;
      size_t up = out->rfind('/');
      out->resize(up == std::string::npos ? 0 : up);
      continue;
    }
    *out += '/';
    *out += part;
  }
  if (out->empty()) out->push_back('/');
  return true;
}

bool under(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

// 8-bit form of an engine path ('\' as '/'), checked and prefixed with the
// root. Units above 0xFF, paths over 255 characters, ".." and folders on the
// way that are symbolic links are refused.
bool fs_path(ua_device_ops* h, const uint16_t* in, std::string* out) {
  if (in == nullptr) return false;
  std::string raw;
  for (const uint16_t* p = in; *p != 0; p++) {
    if (*p > 0xFF || raw.size() >= kPathMax) {
      UA_LOG("<2>UA/ERROR(%s)  path refused (encoding or length)\n");
      return false;
    }
    raw += *p == '\\' ? '/' : static_cast<char>(*p);
  }
  std::string norm, mount;
  if (!normalise(raw, &norm) || !normalise(mount_point(h), &mount) || !under(norm, mount)) {
    UA_LOG("<2>UA/ERROR(%s)  path outside the mount point refused: %s\n", raw.c_str());
    return false;
  }
  // Folders on the way that are links are followed inside the root, as the
  // device would see them: an absolute target starts at the root prefix, and
  // the result must stay under the mount point. The last part is never
  // followed.
  std::string done;  // resolved folders so far
  std::string rest = norm.substr(1);
  for (int hops = 0;;) {
    size_t k = rest.find('/');
    if (k == std::string::npos) break;
    std::string part = rest.substr(0, k);
    rest = rest.substr(k + 1);
    std::string here = done + "/" + part;
    struct stat st;
    std::string real = ua_path(here.c_str());
    if (lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = here;
      continue;
    }
    char target[256] = {};
    ssize_t n = readlink(real.c_str(), target, sizeof(target) - 1);
    std::string joined;
    if (n <= 0 || ++hops > 16) {
      UA_LOG("<2>UA/ERROR(%s)  path through a link refused: %s\n", raw.c_str());
      return false;
    }
    joined = target[0] == '/' ? std::string(target) : done + "/" + target;
    std::string resolved;
    if (!normalise(joined + "/" + rest, &resolved, true) || !under(resolved, mount)) {
      UA_LOG("<2>UA/ERROR(%s)  path through a link out of the partition refused: %s\n",
             raw.c_str());
      return false;
    }
    done.clear();
    rest = resolved.substr(1);
  }
  std::string full = done + "/" + rest;
  if (full.size() > kPathMax) return false;
  *out = ua_path(full.c_str());
  return true;
}

int get_mode(uint32_t mode) {
  switch (mode) {
    case 0:
      UA_LOG("<2>UA/ERROR(%s)   RDONLY \n");
      return O_RDONLY;
    case 1:
      UA_LOG("<2>UA/ERROR(%s)   WRONLY \n");
      return O_WRONLY | O_CREAT;
    case 2:
      UA_LOG("<2>UA/ERROR(%s)   RDWR \n");
      return O_RDWR | O_CREAT;
    default:
      UA_LOG("<2>UA/ERROR(%s)   Unknown \n");
      return O_RDONLY;
  }
}

int open_nofollow(const std::string& p, int flags) {
  return plat_open_synced(p, flags | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// A change of a folder's entries counts as done once the folder is synced.
int synced(int r, const std::string& p) {
  return r == 0 && plat_sync_parent(p) != 0 ? -1 : r;
}

bool write_all(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    plat_power_cut_point();
    ssize_t w = write(fd, buf, n);
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int mkdir_counted(const char* p, mode_t mode) {
  plat_power_cut_point();
  return synced(mkdir(p, mode), p);
}

// Creates the folder that holds `path` with all its missing ancestors.
int recursive_folder_creater(const char* path, mode_t mode) {
  UA_LOG("<2>UA/ERROR(%s)   %s path: %s\n", __func__, path);
  const char* slash = strrchr(path, '/');
  if (path[0] == 0 || slash == nullptr) return -1;
  std::string parent(path, static_cast<size_t>(slash - path));
  if (parent.empty()) return 0;
  UA_LOG("<2>UA/ERROR(%s)   temppath: %s\n", parent.c_str());
  int r = mkdir_counted(parent.c_str(), mode);
  int e = errno;
  UA_LOG("<2>UA/ERROR(%s)   mkdir result: %d errno: %d\n", r, r == 0 ? 0 : e);
  if (r == 0 || e == EEXIST) return 0;
  if (e != ENOENT) return -1;
  int rr = recursive_folder_creater(parent.c_str(), mode);
  if (rr != 0) return rr;
  return mkdir_counted(parent.c_str(), mode);
}

uint32_t create_folder(const std::string& p) {
  UA_LOG("<2>UA/ERROR(%s)  %s: %s, mode:0x%x\n", "MV_CreateFolder", p.c_str(), 0x1FF);
  if (mkdir_counted(p.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return kErrFile;
  if (recursive_folder_creater(p.c_str(), 0777) == 0 && mkdir_counted(p.c_str(), 0777) == 0)
    return 0;
  return kErrFile;
}

uint32_t open_path(const std::string& p, uint32_t mode, long* out) {
  int flags = get_mode(mode);
  int fd = open_nofollow(p, flags);
  if (fd >= 0) {
    *out = fd;
    UA_LOG("<2>UA/ERROR(%s)   Successful open() *pwHandle:%ld\n", *out);
    return 0;
  }
  *out = 0;
  int e = errno;
  UA_LOG("<2>UA/ERROR(%s)   First open() with error %d\n", e);
  if (mode == 0) return kErrOpenRead;
  if (e != ENOENT) return kErrOpen;
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash);
  UA_LOG("<2>UA/ERROR(%s)   copy dir[]=%s\n", dir.c_str());
  UA_LOG("<2>UA/ERROR(%s)   remove dir[]=%s\n", dir.c_str());
  if (dir.empty() || create_folder(dir) != 0) {
    UA_LOG("<2>UA/ERROR(%s)   Fail create folder, Leave MV_OpenFile\n");
    return kErrOpen;
  }
  fd = open_nofollow(p, flags);
  if (fd < 0) {
    UA_LOG("<2>UA/ERROR(%s)   After successful creating folder, fail open() with error %d\n",
           errno);
    return kErrOpen;
  }
  *out = fd;
  UA_LOG("<2>UA/ERROR(%s)   Successful open() *pwHandle:%ld\n", *out);
  return 0;
}

// Target text of a link, or false.
bool read_link(const std::string& p, std::string* target) {
  char buf[256] = {};
  ssize_t n = readlink(p.c_str(), buf, sizeof(buf) - 1);  // room for the terminator
  if (n < 0) {
    UA_LOG("<2>UA/ERROR(%s)   readlink failed with return value: %d\n", static_cast<int>(n));
    return false;
  }
  target->assign(buf, static_cast<size_t>(n));
  return true;
}

std::string link_text(const uint16_t* s) {
  std::string r;
  for (; s != nullptr && *s != 0; s++) r += *s == '\\' ? '/' : static_cast<char>(*s & 0xFF);
  return r;
}

bool link_text_ok(const uint16_t* s) {
  if (s == nullptr || *s == 0) return false;
  size_t n = 0;
  for (; *s != 0; s++, n++)
    if (*s > 0xFF || n >= kPathMax) return false;
  return true;
}

// Mode, user and group of an attribute text ("mode:uid:gid", the ids may be
// missing); false when it holds no field.
bool parse_attributes(const uint8_t* attribs, uint32_t size, uint16_t* mode, unsigned long* uid,
                      unsigned long* gid) {
  char text[kAttribBuf] = {};
  memcpy(text, attribs, size < kAttribBuf ? size : kAttribBuf - 1);
  char* fields[3] = {};
  int n = 0;
  char* save = nullptr;
  for (char* t = strtok_r(text, ":", &save); t != nullptr && n < 3;
       t = strtok_r(nullptr, ":", &save))
    fields[n++] = t;
  if (n == 0) return false;
  *mode = static_cast<uint16_t>(strtoul(fields[0], nullptr, 8));
  *uid = n > 1 ? strtoul(fields[1], nullptr, 10) : 0;
  *gid = n > 2 ? strtoul(fields[2], nullptr, 10) : 0;
  return true;
}

}  // namespace

long long ua_fs_free_override = -1;

uint32_t MV_OpenFile(ua_device_ops* h, const uint16_t* path, uint32_t mode, long* handle) {
  *handle = 0;
  std::string p;
  if (!fs_path(h, path, &p)) return mode == 0 ? kErrOpenRead : kErrOpen;
  UA_LOG("<2>UA/ERROR(%s)  path %s, mode %d\n", p.c_str(), static_cast<int>(mode));
  return open_path(p, mode, handle);
}

uint32_t MV_CloseFile(ua_device_ops*, long handle) {
  UA_LOG("<2>UA/ERROR(%s)  %s: wHandle = %ld\n", "MV_CloseFile", handle);
  if (handle < 0 || close(static_cast<int>(handle)) != 0) return kErrClose;
  return 0;
}

uint32_t MV_GetFileSize(ua_device_ops*, long handle) {
  UA_LOG("<2>UA/ERROR(%s)  %s: %ld ", "MV_GetFileSize", handle);
  off_t end = lseek(static_cast<int>(handle), 0, SEEK_END);
  if (end < 0 || end > 0x7FFFFFFF) {
    UA_LOG("<2>UA/ERROR(%s)   lseek errno: %d\n", errno);
    return kErrSize;
  }
  UA_LOG("<2>UA/ERROR(%s)  Returning Size = 0x%lx\n", static_cast<unsigned long>(end));
  return static_cast<uint32_t>(end);
}

uint32_t MV_ReadFile(ua_device_ops* h, long handle, uint32_t pos, uint8_t* buf, uint32_t size) {
  printf(" %s: Handle:%ld , Pos:%ld , Size: %ld", __func__, handle, static_cast<long>(pos),
         static_cast<long>(size));
  int fd = static_cast<int>(handle);
  if (lseek(fd, pos, SEEK_SET) < 0) {
    UA_LOG("<2>UA/ERROR(%s)   lseek failed with return value: %d\n", -1);
    return kErrRead;
  }
  uint32_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n < 0) {
      UA_LOG("<2>UA/ERROR(%s)   read failed with return value: %d\n", static_cast<int>(n));
      return kErrRead;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  UA_LOG("<2>UA/ERROR(%s)   Bytes Read: %d\n", static_cast<int>(got));
  if (got == size) return 0;
  // A short read is fine only at the end of the file.
  uint32_t fsize = MV_GetFileSize(h, handle);
  return static_cast<uint64_t>(pos) + got == fsize ? 0 : kErrRead;
}

uint32_t MV_WriteFile(ua_device_ops*, long handle, uint32_t pos, const uint8_t* buf,
                      uint32_t size) {
  UA_LOG("<2>UA/ERROR(%s)  %s: Handle:%ld , Pos:%ld , Size: %ld", "MV_WriteFile", handle,
         static_cast<long>(pos), static_cast<long>(size));
  int fd = static_cast<int>(handle);
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return kErrWrite;
  if (static_cast<uint64_t>(end) < pos) {
    size_t gap = pos - static_cast<size_t>(end);
    auto* fill = static_cast<uint8_t*>(malloc(gap));
    if (fill == nullptr) {
      UA_LOG("<2>UA/ERROR(%s)  malloc failure (p_heap).\n");
      return kErrWrite;
    }
    memset(fill, 0xFF, gap);
    bool ok = write_all(fd, fill, gap);
    free(fill);
    if (!ok) return kErrWrite;
  }
  if (lseek(fd, pos, SEEK_SET) < 0) return kErrWrite;
  if (!write_all(fd, buf, size)) {
    UA_LOG("<2>UA/ERROR(%s)   Failed with return value: %d\n", -1);
    return kErrWrite;
  }
  UA_LOG("<2>UA/ERROR(%s)   Bytes Write: %d\n", static_cast<int>(size));
  int r = fsync(fd);
  if (r != 0) {
    printf(" fsync Failed with return value: %d\n", r);
    return kErrWrite;
  }
  printf(" fsync after write: %d\n", r);
  return 0;
}

uint32_t MV_ResizeFile(ua_device_ops*, long handle, uint32_t size) {
  UA_LOG("<2>UA/ERROR(%s)  %s: handle %ld, dwSize %d\n", "MV_ResizeFile", handle,
         static_cast<int>(size));
  if (handle == 0) return kErrResize;
  plat_power_cut_point();
  int r = ftruncate(static_cast<int>(handle), size);
  UA_LOG("<2>UA/ERROR(%s)  %s: ret %d handle %ld %d\n", "MV_ResizeFile", r, handle,
         r == 0 ? 0 : errno);
  return r == 0 ? 0 : kErrResize;
}

uint32_t MV_SyncFile(ua_device_ops*, long handle) {
  int r = fsync(static_cast<int>(handle));
  if (r != 0) {
    UA_LOG("<2>UA/ERROR(%s)  fsync Failed with return value: %d\n", r);
    return kErrWrite;
  }
  UA_LOG("<2>UA/ERROR(%s)  fsync after write: %d\n", r);
  return 0;
}

uint32_t MV_DeleteFile(ua_device_ops* h, const uint16_t* path) {
  std::string p;
  if (!fs_path(h, path, &p)) return kErrDelete;
  plat_power_cut_point();
  int r = unlink(p.c_str());
  int e = r == 0 ? 0 : errno;
  UA_LOG("<2>UA/ERROR(%s)   unlink value: %d, errno: %d\n", r, e);
  if (r == 0 && synced(r, p) != 0) return kErrDelete;
  return r == 0 || e == ENOENT ? 0 : kErrDelete;
}

uint32_t MV_Unlink(ua_device_ops* h, const uint16_t* path) {
  std::string p;
  if (!fs_path(h, path, &p)) return kErrFile;
  plat_power_cut_point();
  int r = synced(unlink(p.c_str()), p);
  if (r != 0) {
    UA_LOG("<2>UA/ERROR(%s)   unlink failed with return value: %d\n", r);
    return kErrFile;
  }
  UA_LOG("<2>UA/ERROR(%s)   unlink with return value: %d\n", r);
  return 0;
}

uint32_t MV_MoveFile(ua_device_ops* h, const uint16_t* old_path, const uint16_t* new_path) {
  if (old_path == nullptr || new_path == nullptr) {
    UA_LOG("<2>UA/ERROR(%s)  NULL file name find. Abort.\n");
    return 0xFFFFFFFF;
  }
  std::string a, b;
  if (!fs_path(h, old_path, &a) || !fs_path(h, new_path, &b)) return kErrWrite;
  UA_LOG("<2>UA/ERROR(%s)  %s: %s -> %s ", "MV_MoveFile", a.c_str(), b.c_str());
  plat_power_cut_point();
  int r = synced(rename(a.c_str(), b.c_str()), b);
  if (r == 0 && a.substr(0, a.rfind('/')) != b.substr(0, b.rfind('/'))) r = synced(0, a);
  if (r != 0) {
    UA_LOG("<2>UA/ERROR(%s)   Move File Failed with return value: %d\n", r);
    return kErrWrite;
  }
  return 0;
}

uint32_t MV_CopyFile(ua_device_ops* h, const uint16_t* source, const uint16_t* dest) {
  if (source == nullptr || dest == nullptr) {
    UA_LOG("<2>UA/ERROR(%s)  NULL file name find. Abort.\n");
    return 0xFFFFFFFF;
  }
  std::string a;
  if (!fs_path(h, source, &a)) return kErrOpenRead;
  int in = open_nofollow(a, O_RDONLY);
  if (in < 0) {
    UA_LOG("<2>UA/ERROR(%s)  Open error 0x%x.\n", static_cast<unsigned>(in));
    return kErrOpenRead;
  }
  UA_LOG("<2>UA/ERROR(%s)  Success to open 0x%x.\n", static_cast<unsigned>(in));
  long out = -1;
  if (MV_OpenFile(h, dest, 1, &out) != 0 || out < 0) {
    close(in);
    return kErrOpenRead;
  }
  int fd = static_cast<int>(out);
  uint32_t r = 0;
  static uint8_t chunk[kCopyChunk];
  for (;;) {
    ssize_t n = read(in, chunk, sizeof(chunk));
    if (n <= 0) break;
    if (!write_all(fd, chunk, static_cast<size_t>(n))) {
      UA_LOG("<2>UA/ERROR(%s)   read %d, but write %d, abort.\n", static_cast<int>(n), -1);
      r = kErrWrite;
      break;
    }
  }
  close(in);
  if (fsync(fd) != 0) r = kErrWrite;
  close(fd);
  return r;
}

uint32_t MV_CreateFolder(ua_device_ops* h, const uint16_t* path) {
  std::string p;
  if (!fs_path(h, path, &p)) return kErrFile;
  return create_folder(p);
}

int RecursiveFolderCreater(const char* path, int mode) {
  return recursive_folder_creater(ua_path(path).c_str(), static_cast<mode_t>(mode));
}

uint32_t MV_DeleteFolder(ua_device_ops* h, const uint16_t* path) {
  std::string p;
  if (!fs_path(h, path, &p)) return kErrFile;
  plat_power_cut_point();
  int r = rmdir(p.c_str());
  int e = r == 0 ? 0 : errno;
  UA_LOG("<2>UA/ERROR(%s)   rmdir value: %d, errno: %d\n", r, e);
  if (r == 0 && synced(r, p) != 0) return kErrFile;
  return r == 0 || e == ENOENT || e == ENOTEMPTY ? 0 : kErrFile;
}

uint32_t MV_SetFileAttributes(ua_device_ops* h, const uint16_t* path, const uint8_t* attribs,
                              uint32_t size) {
  if (path == nullptr) {
    UA_LOG("<2>UA/ERROR(%s)  ui16pFilePath NULL [error]\n");
    return kErrArgument;
  }
  if (attribs == nullptr) {
    UA_LOG("<2>UA/ERROR(%s)  ui8pAttribs NULL [error]\n");
    return kErrArgument;
  }
  if (size == 0) {
    UA_LOG("<2>UA/ERROR(%s)  ui32AttribSize 0 [error]\n");
    return kErrArgument;
  }
  // The text and its terminator must fit the work buffer.
  if (size >= kAttribBuf) return kErrArgument;
  std::string p;
  if (!fs_path(h, path, &p)) return kErrFile;
  struct stat st;
  int r = lstat(p.c_str(), &st);
  if (r != 0) {
    UA_LOG("<2>UA/ERROR(%s)  stat failed with return value: %d\n", r);
    return kErrFile;
  }
  if (S_ISLNK(st.st_mode)) {
    UA_LOG("<2>UA/ERROR(%s)  stat->st_mode = symbolic link file\n");
    return 0;
  }
  UA_LOG("<2>UA/ERROR(%s)  stat->st_mode = %s\n",
         S_ISDIR(st.st_mode) ? "directory" : "regular file");
  uint16_t mode;
  unsigned long uid, gid;
  if (!parse_attributes(attribs, size, &mode, &uid, &gid)) return kErrArgument;
  UA_LOG("<2>UA/ERROR(%s)  setFilePath = %s\n", p.c_str());
  UA_LOG("<2>UA/ERROR(%s)  setFileMode = %d\n", mode);
  UA_LOG("<2>UA/ERROR(%s)  setUserID = %d\n", static_cast<int>(uid));
  UA_LOG("<2>UA/ERROR(%s)  setGroupID = %d\n", static_cast<int>(gid));
  // Through one descriptor of the entry (never waiting on a pipe), synced
  // after both changes: the record and the result that follow rely on them.
  int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    UA_LOG("<2>UA/ERROR(%s)  %s open error\n", p.c_str());
    return kErrFile;
  }
  uint32_t err = 0;
  plat_power_cut_point();
  if (plat_set_owner(fd, p, static_cast<unsigned>(uid), static_cast<unsigned>(gid)) != 0) {
    UA_LOG("<2>UA/ERROR(%s)  %s chown error\n", p.c_str());
    err = kErrFile;
  }
  if (err == 0) plat_power_cut_point();
  if (err == 0 && plat_set_mode(fd, p, mode) != 0) {
    UA_LOG("<2>UA/ERROR(%s)  %s chmod error\n", p.c_str());
    err = kErrFile;
  }
  if (err == 0 && plat_sync_entry(fd, p) != 0) {
    UA_LOG("<2>UA/ERROR(%s)  %s sync error\n", p.c_str());
    err = kErrFile;
  }
  close(fd);
  if (err == 0) UA_LOG("<2>UA/ERROR(%s)  %s SUCCESS\n", p.c_str());
  return err;
}

uint32_t MV_VerifyLinkReference(ua_device_ops* h, const uint16_t* link, const uint16_t* target) {
  std::string p, got;
  if (!fs_path(h, link, &p) || !link_text_ok(target) || !read_link(p, &got)) return kErrFile;
  std::string want = link_text(target);
  if (got == want) {
    printf(" same linked path");
    return 0;
  }
  UA_LOG("<2>UA/ERROR(%s)   not same linked path - linkedpath[%s] pReferenceFileName[%s]\n",
         got.c_str(), want.c_str());
  return kErrFile;
}

uint32_t MV_Link(ua_device_ops* h, const uint16_t* link, const uint16_t* target) {
  std::string p;
  if (!fs_path(h, link, &p) || !link_text_ok(target)) return kErrLink;
  if (MV_VerifyLinkReference(h, link, target) == 0) return 0;
  std::string want = link_text(target);
  plat_power_cut_point();
  int r = symlink(want.c_str(), p.c_str());
  if (r == 0) {
    UA_LOG("<2>UA/ERROR(%s)   symlink with return value: %d\n", r);
    return synced(r, p) == 0 ? 0 : kErrLink;
  }
  int e = errno;
  UA_LOG("<2>UA/ERROR(%s)   symlink failed with return value: %d, errno: %d\n", r, e);
  if (e == EEXIST && MV_VerifyLinkReference(h, link, target) == 0) return 0;
  return kErrLink;
}

namespace {

// Saved entry: one header line "<kind> <mode> <uid> <gid> <length> <path
// length>\n", the engine's path of the entry (so that the saves alone can
// give the tree back when the delta is gone), then the file's content or the
// link's target.
struct saved_entry {
  char kind = 'a';  // a: nothing, f: file, l: link, d: folder
  unsigned mode = 0, uid = 0, gid = 0;
  size_t length = 0;
  size_t body = 0;  // offset of the content in the save file
  std::string path;
};

bool read_saved(const std::string& s, saved_entry* e, std::string* link) {
  int fd = open_nofollow(s, O_RDONLY);
  if (fd < 0) return false;
  char head[96] = {};
  ssize_t n = pread(fd, head, sizeof(head) - 1, 0);
  const char* nl =
      n > 0 ? static_cast<const char*>(memchr(head, '\n', static_cast<size_t>(n))) : nullptr;
  size_t path_len = 0;
  bool ok = nl != nullptr && sscanf(head, "%c %o %u %u %zu %zu", &e->kind, &e->mode, &e->uid,
                                    &e->gid, &e->length, &path_len) == 6;
  if (ok) {
    size_t at = static_cast<size_t>(nl - head) + 1;
    e->path.resize(path_len);
    ok = path_len <= kPathMax && pread(fd, e->path.data(), path_len, static_cast<off_t>(at)) ==
                                     static_cast<ssize_t>(path_len);
    e->body = at + path_len;
  }
  if (ok && e->kind == 'l') {
    link->resize(e->length);
    ok = e->length < 4096 && pread(fd, link->data(), e->length, static_cast<off_t>(e->body)) ==
                                 static_cast<ssize_t>(e->length);
  }
  close(fd);
  return ok && (e->kind == 'a' || e->kind == 'f' || e->kind == 'l' || e->kind == 'd');
}

// Saves are taken before the update changes anything: a cut among them is
// the same as one before the first, so they are not counted as writes.
bool write_plain(int fd, const void* buf, size_t n) {
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies `n` bytes of `in` from `at` to `out` (from its start); false on any
// short transfer.
bool copy_span(int in, off_t at, int out, size_t n, bool counted) {
  static uint8_t chunk[kCopyChunk];
  while (n > 0) {
    ssize_t r = pread(in, chunk, n < sizeof(chunk) ? n : sizeof(chunk), at);
    if (r <= 0) return false;
    bool ok = counted ? write_all(out, chunk, static_cast<size_t>(r))
                      : write_plain(out, chunk, static_cast<size_t>(r));
    if (!ok) return false;
    at += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Links given back whose owner is not yet synced, one per file system.
std::map<dev_t, std::string> g_links_unsynced;

// The saved owner and mode on the open entry, synced: the owner first, as a
// change of owner clears the set-id bits of the mode.
int set_saved_attributes(int fd, const std::string& p, const saved_entry& e) {
  if (plat_set_owner(fd, p, e.uid, e.gid) != 0 || plat_set_mode(fd, p, e.mode) != 0) return -1;
  return plat_sync_entry(fd, p);
}

}  // namespace

uint32_t MV_SaveEntry(ua_device_ops* h, const uint16_t* path, const uint16_t* save) {
  std::string p, s;
  if (!fs_path(h, path, &p) || !fs_path(h, save, &s)) return kErrFile;
  struct stat st;
  char kind = 'a';
  std::string target;
  if (lstat(p.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      kind = 'l';
      if (!read_link(p, &target)) return kErrFile;
    } else if (S_ISDIR(st.st_mode)) {
      kind = 'd';
    } else if (S_ISREG(st.st_mode)) {
      kind = 'f';
    } else {
      return kErrFile;  // nothing the update makes could stand in for it
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return kErrFile;
  } else {
    st = {};
  }
  size_t length = kind == 'f' ? static_cast<size_t>(st.st_size) : target.size();
  std::string name = link_text(path);
  char head[96];
  int hn = snprintf(head, sizeof(head), "%c %o %u %u %zu %zu\n", kind,
                    static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                    static_cast<unsigned>(st.st_gid), length, name.size());
  int out = open_nofollow(s, O_WRONLY | O_CREAT | O_TRUNC);
  if (out < 0) return kErrOpen;
  bool ok =
      write_plain(out, head, static_cast<size_t>(hn)) && write_plain(out, name.data(), name.size());
  if (ok && kind == 'l') ok = write_plain(out, target.data(), target.size());
  if (ok && kind == 'f') {
    int in = open_nofollow(p, O_RDONLY);
    ok = in >= 0 && copy_span(in, 0, out, length, false);
    if (in >= 0) close(in);
  }
  if (fsync(out) != 0) ok = false;
  close(out);
  return ok ? 0 : kErrWrite;
}

uint32_t MV_RestoreEntry(ua_device_ops* h, const uint16_t* path, const uint16_t* save,
                         uint32_t phase) {
  std::string p, s, target;
  saved_entry e;
  if (!fs_path(h, path, &p) || !fs_path(h, save, &s)) return kErrFile;
  if (phase == 2) {
    plat_power_cut_point();
    return synced(unlink(s.c_str()), s) == 0 || errno == ENOENT ? 0 : kErrDelete;
  }
  if (!read_saved(s, &e, &target)) return kErrFile;
  struct stat st;
  bool here = lstat(p.c_str(), &st) == 0;
  if (phase == 0) {
    // A saved file is replaced in one rename in phase 1; a saved folder
    // keeps what is in it.
    if (!here || (e.kind == 'd' && S_ISDIR(st.st_mode)) || (e.kind == 'f' && S_ISREG(st.st_mode)))
      return 0;
    plat_power_cut_point();
    int r = synced(S_ISDIR(st.st_mode) ? rmdir(p.c_str()) : unlink(p.c_str()), p);
    if (r != 0 && errno != ENOENT) {
      UA_LOG("<2>UA/ERROR(%s)  cannot clear %s (errno %d)\n", p.c_str(), errno);
      return kErrDelete;
    }
    return 0;
  }
  int r = 0;
  if (e.kind == 'd') {
    if (!here) {
      plat_power_cut_point();
      r = synced(mkdir(p.c_str(), static_cast<mode_t>(e.mode)), p);
    }
    int fd = r == 0 ? open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    r = fd >= 0 && set_saved_attributes(fd, p, e) == 0 ? 0 : -1;
    if (fd >= 0) close(fd);
  } else if (e.kind == 'l') {
    std::string got;
    if (!(here && read_link(p, &got) && got == target)) {
      plat_power_cut_point();
      if (here) unlink(p.c_str());
      r = synced(symlink(target.c_str(), p.c_str()), p);
    }
    if (r == 0) r = plat_set_owner(-1, p, e.uid, e.gid);
    // A link's owner is made durable with its file system, once for all
    // links given back (fs_roll_back_saves).
    if (r == 0 && lstat(p.c_str(), &st) == 0) g_links_unsynced[st.st_dev] = p;
  } else if (e.kind == 'f') {
    // Owner and mode go on the copy before its sync and rename: the file
    // comes back whole, durable with its attributes, in one step.
    std::string tmp = p + ".MV~r";
    int in = open_nofollow(s, O_RDONLY);
    int out = in < 0 ? -1 : open_nofollow(tmp, O_WRONLY | O_CREAT | O_TRUNC);
    bool ok = out >= 0 && copy_span(in, static_cast<off_t>(e.body), out, e.length, true) &&
              set_saved_attributes(out, tmp, e) == 0;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    plat_power_cut_point();
    r = ok ? synced(rename(tmp.c_str(), p.c_str()), p) : -1;
  }
  if (r != 0) {
    UA_LOG("<2>UA/ERROR(%s)  cannot restore %s (errno %d)\n", p.c_str(), errno);
    return kErrWrite;
  }
  return 0;
}

namespace {

std::vector<uint16_t> wide(const std::string& s) {
  std::vector<uint16_t> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

bool present(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A save is "rb~" and its number; the engine's markers carry letters.
bool is_save(const char* name) {
  return strncmp(name, "rb~", 3) == 0 && name[3] != 0 &&
         strspn(name + 3, "0123456789") == strlen(name + 3);
}

uint32_t depth(const std::string& p) {
  return static_cast<uint32_t>(std::count(p.begin(), p.end(), '/'));
}

}  // namespace

fs_saves_result fs_roll_back_saves(ua_device_ops* h) {
  const char* temp = h->entry->temp;
  std::string dir;
  if (!ua_own_path(temp, &dir)) return FS_SAVES_FAILED;
  // The agent puts "rb~open" there before the update starts; the engine
  // takes it away once the new tree is complete, before its saves go.
  if (!present(dir + "/rb~open")) return FS_SAVES_NEW;
  // Without a complete set of saves nothing was changed yet.
  if (!present(dir + "/rb~ready")) return FS_SAVES_OLD;
  struct item {
    std::vector<uint16_t> path, save;
    uint32_t depth;
  };
  std::vector<item> items;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return FS_SAVES_FAILED;
  bool ok = true;
  while (dirent* de = readdir(d)) {
    if (!is_save(de->d_name)) continue;
    saved_entry e;
    std::string link;
    if (!read_saved(dir + "/" + de->d_name, &e, &link) || e.path.empty()) {
      ok = false;
      continue;
    }
    items.push_back({wide(e.path), wide(std::string(temp) + "/" + de->d_name), depth(e.path)});
  }
  closedir(d);
  if (!ok) {
    UA_LOG("<2>UA/ERROR(%s)  %s: a save without its path, the tree cannot be given back\n", temp);
    return FS_SAVES_FAILED;
  }
  // As the engine's own undo: deepest first clears what the update made,
  // shallowest first puts the saved state back.
  std::stable_sort(items.begin(), items.end(),
                   [](const item& a, const item& b) { return a.depth > b.depth; });
  uint32_t err = 0;
  g_links_unsynced.clear();
  for (const item& i : items) err = err ? err : MV_RestoreEntry(h, i.path.data(), i.save.data(), 0);
  for (auto i = items.rbegin(); i != items.rend(); ++i)
    err = err ? err : MV_RestoreEntry(h, i->path.data(), i->save.data(), 1);
  for (const auto& [dev, link] : g_links_unsynced)
    if (err == 0 && plat_sync_fs(link) != 0) err = kErrWrite;
  g_links_unsynced.clear();
  if (err != 0) return FS_SAVES_FAILED;
  // The old tree is back: the engine's resume list and the ready marker go
  // first, so a cut from here on finds a tree with nothing to undo.
  plat_power_cut_point();
  if (synced(unlink((dir + "/backup").c_str()), dir + "/") != 0 && errno != ENOENT)
    return FS_SAVES_FAILED;
  plat_power_cut_point();
  if (synced(unlink((dir + "/rb~ready").c_str()), dir + "/") != 0 && errno != ENOENT)
    return FS_SAVES_FAILED;
  UA_LOG("<2>UA/(%s)  %s: the old tree is back from its saves\n", temp);
  return FS_SAVES_BACK;
}

static void remove_tree(const std::string& p) {
  if (DIR* d = opendir(p.c_str())) {
    while (dirent* de = readdir(d)) {
      if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
      std::string c = p + "/" + de->d_name;
      struct stat st;
      if (lstat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        remove_tree(c);
      } else {
        plat_power_cut_point();
        unlink(c.c_str());
      }
    }
    closedir(d);
    plat_sync_folder(p);
  }
  plat_power_cut_point();
  synced(rmdir(p.c_str()), p);
}

int fs_clear_temp(ua_device_ops* h) {
  std::string dir;
  if (!ua_own_path(h->entry->temp, &dir)) return -1;
  remove_tree(dir);
  return present(dir) ? -1 : 0;
}

int fs_open_temp(ua_device_ops* h) {
  std::string dir;
  if (fs_clear_temp(h) != 0 || !ua_own_path(h->entry->temp, &dir)) return -1;
  plat_power_cut_point();
  if (synced(mkdir(dir.c_str(), 0755), dir) != 0) return -1;
  int fd = ua_open((std::string(h->entry->temp) + "/rb~open").c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return -1;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok ? 0 : -1;
}

uint32_t MV_GetAvailableFreeSpace(ua_device_ops*, const uint16_t* name, uint32_t* out) {
  std::string n = link_text(name);
  const char* path = n == "Platform" ? "/system" : n == "Ua" ? "/data" : nullptr;
  printf("%s : path(%s)\n", n.c_str(), path ? path : "");
  *out = kNoQuery;
  if (path == nullptr) return 0;
  uint64_t avail;
  if (ua_fs_free_override >= 0) {
    avail = static_cast<uint64_t>(ua_fs_free_override);
  } else {
    struct statfs sf;
    if (statfs(ua_path(path).c_str(), &sf) != 0) return 0xFFFFFFFF;
    // 64-bit product, held at the largest 32-bit value so a big volume
    // never wraps into a small one.
    avail = static_cast<uint64_t>(sf.f_bavail) * static_cast<uint64_t>(sf.f_bsize);
  }
  *out = avail > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(avail);
  printf("%s : path(%s), available size(%u)\n", n.c_str(), path, *out);
  return 0;
}

void remove_flags_file(ua_device_ops* h) {
  if (h == nullptr || h->entry == nullptr || h->entry->temp == nullptr) return;
  std::string p = std::string(h->entry->temp) + "/flagsFile";
  int r = ua_unlink(p.c_str());
  ua_log("<2>UA/ERROR(%s)  return value from unlink(%s): 0x%x\n", "MV_UpdateFS", p.c_str(),
         static_cast<unsigned>(r));
}

// ---- what an update made ---------------------------------------------------------
// The notes of the last engine run, by path under the mount point, and the
// record kept of them: one entry after another, "<kind>,<attributes>,<size>,
// <crc>,<path>,<reference>;" with every byte outside [A-Za-z0-9/._~+-] as
// %XX, so that the record is one word of the delta record's line.

namespace {

struct tree_entry {
  char kind;          // 'x' absent, 'f' file, 'd' folder, 'l' link, 'e' absent or not empty
  std::string attrs;  // attribute text, empty for none
  uint32_t size = 0, crc = 0;
  std::string reference;
};
std::map<std::string, tree_entry> g_notes;

constexpr char kKinds[] = "xfdle";  // by fs_target_kind

std::string escaped(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (isalnum(c) || strchr("/._~+-", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

bool unescaped(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    if (i + 2 >= in.size() || !isxdigit(static_cast<unsigned char>(in[i + 1])) ||
        !isxdigit(static_cast<unsigned char>(in[i + 2])))
      return false;
    *out += static_cast<char>(strtoul(in.substr(i + 1, 2).c_str(), nullptr, 16));
    i += 2;
  }
  return true;
}

bool parse_tree(const std::string& rec, std::map<std::string, tree_entry>* m) {
  m->clear();
  for (size_t at = 0, end; at < rec.size(); at = end + 1) {
    end = rec.find(';', at);
    if (end == std::string::npos) return false;
    std::string f[6];
    size_t p = at;
    for (int k = 0; k < 6; k++) {
      size_t c = k < 5 ? rec.find(',', p) : end;
      if (c == std::string::npos || c > end) return false;
      if (!unescaped(rec.substr(p, c - p), &f[k])) return false;
      p = c + 1;
    }
    tree_entry e;
    if (f[0].size() != 1 || strchr(kKinds, f[0][0]) == nullptr || f[4].empty()) return false;
    e.kind = f[0][0];
    e.attrs = f[1];
    e.size = static_cast<uint32_t>(strtoul(f[2].c_str(), nullptr, 10));
    e.crc = static_cast<uint32_t>(strtoul(f[3].c_str(), nullptr, 16));
    e.reference = f[5];
    (*m)[f[4]] = e;
  }
  return true;
}

// CRC-32 of a file's content, or false when it cannot be read whole.
bool file_crc(const std::string& p, uint32_t size, uint32_t* crc) {
  int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  static uint8_t chunk[65536];
  uint32_t c = 0, got = 0;
  for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0; got += static_cast<uint32_t>(n))
    c = calc_sig(chunk, static_cast<uint32_t>(n), c);
  close(fd);
  *crc = c;
  return got == size;
}

bool attrs_hold(const tree_entry& e, const struct stat& st) {
  if (e.attrs.empty()) return true;
  uint16_t mode;
  unsigned long uid, gid;
  if (!parse_attributes(reinterpret_cast<const uint8_t*>(e.attrs.data()),
                        static_cast<uint32_t>(e.attrs.size()), &mode, &uid, &gid))
    return true;  // the update set nothing either
  return (st.st_mode & 07777) == (mode & 07777u) && st.st_uid == uid && st.st_gid == gid;
}

bool folder_holds_entries(const std::string& p) {
  DIR* d = opendir(p.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* de = readdir(d))
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) any = true;
  closedir(d);
  return any;
}

bool entry_holds(ua_device_ops* h, const std::string& path, const tree_entry& e) {
  std::string p;
  if (!fs_path(h, wide(path).data(), &p)) return false;
  struct stat st;
  if (lstat(p.c_str(), &st) != 0)
    return (e.kind == 'x' || e.kind == 'e') && (errno == ENOENT || errno == ENOTDIR);
  switch (e.kind) {
    case 'f': {
      uint32_t crc;
      return S_ISREG(st.st_mode) && uint64_t(st.st_size) == e.size && attrs_hold(e, st) &&
             file_crc(p, e.size, &crc) && crc == e.crc;
    }
    case 'd':
      return S_ISDIR(st.st_mode) && attrs_hold(e, st);
    case 'l': {
      std::string got;
      return S_ISLNK(st.st_mode) && read_link(p, &got) && got == e.reference;
    }
    case 'e':
      return S_ISDIR(st.st_mode) && folder_holds_entries(p);
    default:
      return false;
  }
}

bool tree_holds(ua_device_ops* h, const std::map<std::string, tree_entry>& m) {
  bool ok = true;
  for (const auto& [path, e] : m) {
    if (entry_holds(h, path, e)) continue;
    UA_LOG("<2>UA/ERROR(%s)  %s is not what the update made (%c)\n", path.c_str(), e.kind);
    ok = false;
  }
  return ok;
}

}  // namespace

uint32_t MV_NoteTarget(ua_device_ops*, const uint16_t* path, const FsTarget* t) {
  std::string key;
  if (t == nullptr || t->kind > FS_TARGET_EMPTIED || !normalise(link_text(path), &key))
    return kErrArgument;
  tree_entry& e = g_notes[key];
  e = tree_entry{kKinds[t->kind], {}, t->size, t->crc, {}};
  if (t->attributes != nullptr)
    e.attrs.assign(reinterpret_cast<const char*>(t->attributes + 1), t->attributes[0]);
  if (t->kind == FS_TARGET_LINK) e.reference = link_text(t->reference);
  return 0;
}

uint32_t MV_CheckNotedTargets(ua_device_ops* h) {
  return tree_holds(h, g_notes) ? 0 : DLX_ERR_NOT_TARGET;
}

void fs_clear_notes() {
  g_notes.clear();
}

std::string fs_noted_tree() {
  std::string r;
  for (const auto& [path, e] : g_notes) {
    char nums[32];
    snprintf(nums, sizeof(nums), "%u,%x", static_cast<unsigned>(e.size),
             static_cast<unsigned>(e.crc));
    r += std::string(1, e.kind) + "," + escaped(e.attrs) + "," + nums + "," + escaped(path) + "," +
         escaped(e.reference) + ";";
  }
  return r;
}

bool fs_tree_holds(ua_device_ops* h, const std::string& record) {
  std::map<std::string, tree_entry> m;
  if (!parse_tree(record, &m)) {
    UA_LOG("<2>UA/ERROR(%s)  the record of %s is unreadable\n", h->entry->name);
    return false;
  }
  return tree_holds(h, m);
}
