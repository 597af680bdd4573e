// File-system call-outs: the profiles' file operations on the phone's file
// system (below the root prefix). Slow operations answer through a call-in.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "bt_peer_text.h"
#include "bt_trace.h"
#include "bta_fs_co_api.h"
#include "bta_pbs_api.h"
#include "plat_root.h"

// The name limit also sizes listings: p_name in a directory entry must hold max_file_len
// characters and a closing zero.
const tBTA_FS_CONFIG bta_fs_cfg = {256, 294, '/'};
const tBTA_FS_CONFIG* p_bta_fs_cfg = &bta_fs_cfg;

namespace {

// The magic number statfs gives for FAT. That file system stores no owner or mode per file, so the
// permission checks let it pass.
constexpr long kFatMagic = 0x4D44;
// The umask takes its part away: under 022 a new file ends up as 0644.
constexpr mode_t kFileMode = 0666;
// Folders must be searchable to be of any use (the umask still applies).
constexpr mode_t kDirMode = 0770;
constexpr const char* kBrowseListDir = "/data/misc/bluetoothd";
constexpr const char* kBrowseList = "browselist.txt";
constexpr size_t kBrowseListSize = 8192;

// The one listing in progress.
struct {
  // Allocated by load_browse_list and freed when the listing ends. Null means no list, and then no
  // plain file is shown.
  char* browse_list;
  std::string dir;
} list_cb;

// Paths from the profiles must go through here before a system call, while logs and answers keep
// the phone's own path.
std::string real(const char* p_path) {
  return plat_path(p_path);
}

// Just the two permission errors keep their meaning; the rest become a general failure.
tBTA_FS_RESULT errno_result(int err) {
  return (err == EACCES || err == EPERM) ? BTA_FS_CO_EACCES : BTA_FS_CO_FAIL;
}

// Read (and for write, write) permission by the daemon's rule: the owner's
// bits when the daemon's user owns it, else the bits for others. On a host
// the daemon's user is whoever runs it.
bool permitted(const struct stat& st, bool write) {
  bool own = st.st_uid == BTA_FS_CO_OWNER_ID || st.st_uid == geteuid();
  // Group bits are not looked at. For a file of another user with mode 0644, reading needs 04 and
  // passes, while writing needs 06 and fails.
  mode_t need = own ? S_IRUSR : S_IROTH;
  if (write) need |= own ? S_IWUSR : S_IWOTH;
  return (st.st_mode & need) == need;
}

// Write access to the folder that holds p_path (phone path), for deleting in it.
tBTA_FS_RESULT parent_writable(const char* p_path) {
  std::string parent(p_path);
  size_t slash = parent.rfind('/');
  // The path "/a/b" gives "/a", "/a" gives "/", and a bare name gives the current folder.
  parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
  std::string r = real(parent.c_str());
  struct stat st;
  if (stat(r.c_str(), &st) != 0) {
    APPL_TRACE_WARNING("stat() failed! ");
    return BTA_FS_CO_FAIL;
  }
  struct statfs fs;
  if (statfs(r.c_str(), &fs) != 0) return BTA_FS_CO_FAIL;
  // Must come before the mode check, since the modes FAT shows come from the mount and not from
  // the folder.
  if (fs.f_type == kFatMagic) return BTA_FS_CO_OK;
  if (!permitted(st, true)) {
    APPL_TRACE_WARNING("*************FTP- Access Failed **********");
    return BTA_FS_CO_EACCES;
  }
  return BTA_FS_CO_OK;
}

// Deletes a tree without following symbolic links. Returns 0 or an errno.
int del_path(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) {
    APPL_TRACE_WARNING("opendir failed on path:%s", path.c_str());
    // Zero means success to the caller, so an unset errno is replaced by EIO.
    return errno ? errno : EIO;
  }
  int err = 0;
  while (struct dirent* e = readdir(d)) {
    // Following these two would delete the folder's own contents again or climb out of the tree.
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string child = path + "/" + e->d_name;
    if (child.size() >= 4096) {
      APPL_TRACE_WARNING("d_name len:%d is too big", (int)strlen(e->d_name));
      err = ENAMETOOLONG;
      break;
    }
    struct stat st;
    // With lstat a link counts as a link, so it is unlinked itself and its target stays.
    if (lstat(child.c_str(), &st) != 0) {
      APPL_TRACE_WARNING("lstat failed for path:%s", child.c_str());
      err = errno;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // The first error ends the whole run. What was deleted before it stays deleted, and the
      // folders above are kept.
      err = del_path(child);
      if (err) break;
    } else if (unlink(child.c_str()) != 0) {
      APPL_TRACE_WARNING("unlink failed for path:%s", child.c_str());
      err = errno;
      break;
    }
  }
  closedir(d);
  if (err) return err;
  // Works just on an empty folder, so it must come after the loop has removed the children.
  int rc = rmdir(path.c_str());
  APPL_TRACE_DEBUG("rmdir return:%d for path:%s", rc, path.c_str());
  return rc == 0 ? 0 : errno;
}

// Ends a listing, either at its natural end or after opendir failed, in which case refdata is
// null. It releases the shared state before the answer, because the answer may lead to a new
// listing.
void end_listing(tBTA_FS_DIRENTRY* p_entry, UINT16 evt) {
  if (p_entry->refdata) closedir((DIR*)p_entry->refdata);
  p_entry->refdata = nullptr;
  free(list_cb.browse_list);
  list_cb.browse_list = nullptr;
  list_cb.dir.clear();
  bta_fs_ci_direntry(BTA_FS_CO_EODIR, evt);
}

// Reads the list of files that may be shown into list_cb. A missing, unreadable or empty list
// leaves the pointer null.
void load_browse_list(void) {
  free(list_cb.browse_list);
  list_cb.browse_list = nullptr;
  std::string file = real((std::string(kBrowseListDir) + "/" + kBrowseList).c_str());
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = -1;
  char* buf = (char*)calloc(1, kBrowseListSize);
  if (fd >= 0 && buf) {
    // The newline in front lets the first name match in the same way as the others.
    buf[0] = '\n';
    size_t got = 0;
    // Two bytes are kept back, for the newline in front and for the closing zero that calloc left,
    // so at most 8190 bytes of the file are used.
    while (got < kBrowseListSize - 2) {
      ssize_t r = read(fd, buf + 1 + got, kBrowseListSize - 2 - got);
      if (r <= 0) break;
      got += (size_t)r;
    }
    n = (ssize_t)got;
  }
  if (fd >= 0) close(fd);
  if (n <= 0) {
    APPL_TRACE_DEBUG(
        "bta_fs_co_get_browselist open %s error. or NO browse list for this "
        "directory.",
        file.c_str());
    free(buf);
    return;
  }
  list_cb.browse_list = buf;
}

bool in_browse_list(const char* name) {
  if (!list_cb.browse_list) return false;
  // The newlines on both sides force a match of the whole line: "a.txt" is not found in a line
  // "ba.txt".
  std::string key = std::string("\n") + name + "\n";
  return strstr(list_cb.browse_list, key.c_str()) != nullptr;
}

// Expects two resolved paths. A plain prefix test is not enough: "/data/ab" begins with "/data/a",
// but the next character is "b" and not a slash.
bool below(const std::string& root, const std::string& path) {
  if (path == root) return true;
  // The root folder already ends in its slash, so the test below would fail for it.
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// Follows links and dots to the true path. An empty result means the path does not exist or cannot
// be reached.
std::string resolved(const std::string& r) {
  char buf[PATH_MAX];
  return realpath(r.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

// Opens a file and answers through bta_fs_ci_open with the descriptor and size, or with -1 and an
// error.
void bta_fs_co_open(const char* p_path, int oflags, UINT32, UINT16 evt, UINT8 app_id) {
  // O_NONBLOCK keeps the open from waiting, for instance on a pipe without a writer.
  int flags = O_NONBLOCK | O_CLOEXEC;
  if (oflags & BTA_FS_O_RDWR)
    flags |= O_RDWR;
  else if (oflags & BTA_FS_O_WRONLY)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (oflags & BTA_FS_O_CREAT) flags |= O_CREAT;
  if (oflags & BTA_FS_O_EXCL) flags |= O_EXCL;
  if (oflags & BTA_FS_O_TRUNC) flags |= O_TRUNC;

  std::string r = real(p_path);
  int fd = open(r.c_str(), flags, kFileMode);
  // Saved at once, since the trace calls below may change errno.
  int err = fd < 0 ? errno : 0;
  APPL_TRACE_DEBUG("[CO] bta_fs_co_open: handle:%d err:%d, flags:%x, app id:%d", fd, err, oflags,
                   app_id);
  APPL_TRACE_DEBUG("file=%s", p_path);
  if (fd < 0) {
    bta_fs_ci_open(-1, errno_result(err), 0, evt);
    return;
  }
  UINT32 size = 0;
  struct stat st;
  if (fstat(fd, &st) == 0) size = (UINT32)st.st_size;
  // Depends on the create flag and not on whether the file is new, so an existing file changes
  // owner too. A failure is just logged and the open still succeeds.
  if (oflags & BTA_FS_O_CREAT) {
    if (fchown(fd, BTA_FS_CO_OWNER_ID, BTA_FS_CO_OWNER_ID) == 0)
      APPL_TRACE_DEBUG("\n ******CHANGED OWNERSHIP SUCCESSFULLY**********");
    else
      APPL_TRACE_DEBUG("[CO] bta_fs_co_open: cannot give %s to %d: %s", p_path, BTA_FS_CO_OWNER_ID,
                       strerror(errno));
  }
  bta_fs_ci_open(fd, BTA_FS_CO_OK, size, evt);
}

tBTA_FS_RESULT bta_fs_co_close(int fd, UINT8 app_id) {
  APPL_TRACE_DEBUG("[CO] bta_fs_co_close: handle:%d, app id:%d", fd, app_id);
  return close(fd) == 0 ? BTA_FS_CO_OK : (tBTA_FS_RESULT)0xFFFF;
}

// Reads until the buffer is full or the file ends, then answers through bta_fs_ci_read. If 100
// bytes are asked and 60 remain, the answer is 60 with BTA_FS_CO_EOF.
void bta_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8, UINT8 app_id) {
  UINT16 got = 0;
  while (got < nbytes) {
    ssize_t n = read(fd, p_buf + got, nbytes - got);
    // A signal before any byte arrived is no error; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      APPL_TRACE_WARNING("[CO] bta_fs_co_read: handle:%d error=%d app_id:%d", fd, errno, app_id);
      // The bytes read before the error are still reported.
      bta_fs_ci_read(fd, got, BTA_FS_CO_FAIL, evt);
      return;
    }
    if (n == 0) break;
    got = (UINT16)(got + n);
  }
  // A file that ends exactly at nbytes gives OK; the next read then returns 0 bytes with
  // BTA_FS_CO_EOF.
  bta_fs_ci_read(fd, got, got == nbytes ? BTA_FS_CO_OK : BTA_FS_CO_EOF, evt);
}

void bta_fs_co_write(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8, UINT8 app_id) {
  // Every byte must land: a short write is an error, not a success.
  UINT16 done = 0;
  tBTA_FS_RESULT status = BTA_FS_CO_OK;
  while (done < nbytes) {
    ssize_t n = write(fd, p_buf + done, nbytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so it is counted as a full disk.
      int err = n < 0 ? errno : ENOSPC;
      status = (err == ENOSPC || err == EDQUOT) ? BTA_FS_CO_EDISKFULL : BTA_FS_CO_FAIL;
      APPL_TRACE_WARNING(
          "[CO] bta_fs_co_write: handle:%d error=%d after %u of %u bytes "
          "app_id:%d",
          fd, err, done, nbytes, app_id);
      break;
    }
    done = (UINT16)(done + n);
  }
  bta_fs_ci_write(fd, status, evt);
}

tBTA_FS_RESULT bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8) {
  // An origin that is neither current nor end counts from the start of the file.
  int whence = origin == BTA_FS_SEEK_CUR   ? SEEK_CUR
               : origin == BTA_FS_SEEK_END ? SEEK_END
                                           : SEEK_SET;
  return lseek(fd, offset, whence) < 0 ? BTA_FS_CO_FAIL : BTA_FS_CO_OK;
}

// Tells whether a path can be used in the given mode and whether it is a folder. The phone book
// application is answered from its configuration and never reaches the file system.
tBTA_FS_RESULT bta_fs_co_access(const char* p_path, int mode, BOOLEAN* p_is_dir, UINT8 app_id) {
  printf("BTA_FS_CO***********CHECKING ACCESS TO = %s\n", p_path);
  if (app_id == BTA_FS_CO_PBS_APP_ID) {
    *p_is_dir = TRUE;
    printf("BTA_FS_CO***********SUPPORTED REPO = %d\n", p_bta_pbs_cfg->supported_repositories);
    // A path naming SIM1 passes just if the SIM repository is supported.
    if (strstr(p_path, "SIM1") && !(p_bta_pbs_cfg->supported_repositories & BTA_PBS_REPOSIT_SIM)) {
      printf("BTA_FS_CO***********RETURNING FAIL!\n");
      return BTA_FS_CO_FAIL;
    }
    printf("BTA_FS_CO***********RETURNING success!\n");
    return BTA_FS_CO_OK;
  }
  *p_is_dir = FALSE;
  std::string r = real(p_path);
  struct stat st;
  if (stat(r.c_str(), &st) != 0) {
    APPL_TRACE_DEBUG("stat() failed! ");
    return BTA_FS_CO_FAIL;
  }
  *p_is_dir = S_ISDIR(st.st_mode) ? TRUE : FALSE;
  struct statfs fs;
  if (statfs(r.c_str(), &fs) != 0) return BTA_FS_CO_FAIL;
  if (fs.f_type == kFatMagic) return BTA_FS_CO_OK;
  bool ok = true;
  // A mode other than these two asks for existence alone, which stat has already shown.
  if (mode == BTA_FS_ACC_READ)
    ok = permitted(st, false);
  else if (mode == BTA_FS_ACC_RDWR)
    ok = permitted(st, true);
  if (!ok) {
    APPL_TRACE_WARNING("*************FTP- Access Failed **********");
    return BTA_FS_CO_EACCES;
  }
  return BTA_FS_CO_OK;
}

tBTA_FS_RESULT bta_fs_co_mkdir(const char* p_path, UINT8 app_id) {
  if (mkdir(real(p_path).c_str(), kDirMode) == 0) return BTA_FS_CO_OK;
  APPL_TRACE_WARNING("[CO] bta_fs_co_mkdir: error=%d, path [%s] app_id:%d", errno, p_path, app_id);
  return BTA_FS_CO_FAIL;
}

// Deletes a folder with all its contents. The parent and the folder itself must both be writable
// before anything is removed; the folders further down are not checked in advance.
tBTA_FS_RESULT bta_fs_co_rmdir(const char* p_path, UINT8) {
  tBTA_FS_RESULT res = parent_writable(p_path);
  if (res != BTA_FS_CO_OK) {
    APPL_TRACE_WARNING("bta_fs_co_rmdir()::getAccess(dirName) FAILED");
    return res;
  }
  std::string r = real(p_path);
  struct stat st;
  if (lstat(r.c_str(), &st) != 0) {
    APPL_TRACE_WARNING("bta_fs_co_rmdir()::stat(p_path) FAILED");
    return BTA_FS_CO_FAIL;
  }
  if (!S_ISDIR(st.st_mode)) return BTA_FS_CO_FAIL;  // a link to a folder is no folder here
  struct statfs fs;
  if (statfs(r.c_str(), &fs) != 0) return BTA_FS_CO_FAIL;
  if (fs.f_type != kFatMagic && !permitted(st, true)) {
    APPL_TRACE_WARNING("bta_fs_co_rmdir()::getAccess(p_path) FAILED");
    return BTA_FS_CO_EACCES;
  }
  int err = del_path(r);
  if (err == 0) return BTA_FS_CO_OK;
  APPL_TRACE_WARNING("bta_fs_co_rmdir():rmdir/del_path FAILED with err: %d", err);
  // del_path returns an errno, which is turned into the profile's own codes here.
  if (err == EACCES) return BTA_FS_CO_EACCES;
  if (err == ENOTEMPTY) return BTA_FS_CO_ENOTEMPTY;
  return BTA_FS_CO_FAIL;
}

tBTA_FS_RESULT bta_fs_co_unlink(const char* p_path, UINT8) {
  std::string r = real(p_path);
  struct stat st;
  // Checked first, so a missing file reports a general failure and not an access error. With
  // lstat, a link whose target is gone can still be deleted.
  if (lstat(r.c_str(), &st) != 0) return BTA_FS_CO_FAIL;
  tBTA_FS_RESULT res = parent_writable(p_path);
  if (res != BTA_FS_CO_OK) return res;
  if (unlink(r.c_str()) == 0) return BTA_FS_CO_OK;
  return errno_result(errno);
}

// Gives one entry per call, and refdata carries the open folder from call to call. The first call
// returns "." without a call-in, the second opens the folder, and later ones read on until
// end_listing answers BTA_FS_CO_EODIR.
void bta_fs_co_getdirentry(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry,
                           UINT16 evt, UINT8) {
  if (first_item) {
    // The application decides first whether the listing may go on.
    snprintf(p_entry->p_name, (size_t)bta_fs_cfg.max_file_len + 1, ".");
    p_entry->mode = BTA_FS_A_DIR;
    p_entry->filesize = 0;
    p_entry->crtime[0] = '\0';
    // Null makes the next call open the folder.
    p_entry->refdata = nullptr;
    APPL_TRACE_DEBUG(
        "**BTA_FS_CO_USES_CUSTOM_BROWSELIST** Wait for AccessRsp(0) for "
        "bta_fs_ci_direntry");
    return;
  }
  if (!p_entry->refdata) {
    list_cb.dir = real(p_path);
    DIR* d = opendir(list_cb.dir.c_str());
    if (!d) {
      APPL_TRACE_WARNING("bta_fs_co_getdirentry opendir ERROR p_path:%s", p_path);
      end_listing(p_entry, evt);
      return;
    }
    p_entry->refdata = d;
    // Loaded once per listing, so changes to the list show up in the next one.
    load_browse_list();
  }
  while (struct dirent* e = readdir((DIR*)p_entry->refdata)) {
    size_t len = strlen(e->d_name);
    // A name that does not fit is left out rather than shortened, since a shortened one could not
    // be opened later.
    if (len > bta_fs_cfg.max_file_len) continue;
    std::string child = list_cb.dir + "/" + e->d_name;
    struct stat st;
    // Follows links, so a link to a folder is listed as a folder and one without a target is
    // skipped.
    if (stat(child.c_str(), &st) != 0) continue;
    p_entry->filesize = (UINT32)st.st_size;
    struct tm tm;
    p_entry->crtime[0] = '\0';
    char when[40];
    // The modification time is copied just if the text fills crtime exactly, as YYYYMMDDThhmmssZ
    // in UTC. A year of five digits would be too long, and the field then stays empty.
    if (gmtime_r(&st.st_mtime, &tm) &&
        snprintf(when, sizeof when, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) == (int)sizeof p_entry->crtime - 1)
      memcpy(p_entry->crtime, when, sizeof p_entry->crtime);
    if (S_ISDIR(st.st_mode)) {
      p_entry->mode = BTA_FS_A_DIR;
    } else {
      // Folders skip this test; anything else must be on the browse list and is offered as
      // read-only.
      if (!in_browse_list(e->d_name)) {
        APPL_TRACE_DEBUG("%s NOT FOUND from the list. SKIP this file!", e->d_name);
        continue;
      }
      APPL_TRACE_DEBUG("[FOUND] %s", e->d_name);
      p_entry->mode = BTA_FS_A_RDONLY;
    }
    memcpy(p_entry->p_name, e->d_name, len + 1);
    APPL_TRACE_DEBUG("calling bta_fs_ci_direntry : co_status(%d)", BTA_FS_CO_OK);
    bta_fs_ci_direntry(BTA_FS_CO_OK, evt);
    return;
  }
  end_listing(p_entry, evt);
}

void bta_fs_co_setdir(const char* p_path, UINT8) {
  APPL_TRACE_DEBUG("Entered %s. New path: %s", __func__, p_path);
}

void bta_fs_co_suspend(void) {
  APPL_TRACE_WARNING("[CO] bta_fs_co_suspend - NOT implemented");
}
void bta_fs_co_session_info(void) {
  APPL_TRACE_WARNING("[CO] bta_fs_co_session_info - NOT implemented");
}
void bta_fs_co_resume_op(void) {
  APPL_TRACE_WARNING("[CO] bta_fs_co_resume_op - NOT implemented");
}
// Copies one regular file to a new name and answers through bta_fs_ci_action. The result is either
// a complete copy or, after an error, no destination file.
void bta_fs_co_copy(const char* p_src, const char* p_dest, UINT16 evt, UINT8 app_id) {
  std::string rs = real(p_src), rd = real(p_dest);
  tBTA_FS_RESULT st = BTA_FS_CO_OK;
  // O_NOFOLLOW makes the open fail when the source itself is a link.
  int in = open(rs.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat sb;
  if (in < 0 || fstat(in, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    st = in < 0 ? errno_result(errno) : BTA_FS_CO_FAIL;
    if (in >= 0) close(in);
    bta_fs_ci_action(st, evt);
    return;
  }
  // O_EXCL refuses a destination that exists. It also means the unlink at the end removes a file
  // made here and not an older one.
  int out = open(rd.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (out < 0) {
    close(in);
    bta_fs_ci_action(errno_result(errno), evt);
    return;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) st = BTA_FS_CO_FAIL;
      break;
    }
    ssize_t done = 0;
    // A write may take just part of the block, so it goes on from where the last one stopped.
    while (done < n) {
      ssize_t w = write(out, buf + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int err = w < 0 ? errno : ENOSPC;
        st = (err == ENOSPC || err == EDQUOT) ? BTA_FS_CO_EDISKFULL : BTA_FS_CO_FAIL;
        break;
      }
      done += w;
    }
    // The break above leaves just the inner loop; this one ends the copy.
    if (st != BTA_FS_CO_OK) break;
  }
  close(in);
  // Some file systems report a failed write no earlier than at close, so the result counts.
  if (close(out) != 0 && st == BTA_FS_CO_OK) st = BTA_FS_CO_FAIL;
  if (st != BTA_FS_CO_OK) unlink(rd.c_str());  // no half copy
  APPL_TRACE_DEBUG("[CO] bta_fs_co_copy: %s -> %s status %d app_id:%d", p_src, p_dest, st, app_id);
  bta_fs_ci_action(st, evt);
}

// Uses rename, which replaces an existing file at the destination and does not work between two
// file systems.
tBTA_FS_RESULT bta_fs_co_move(const char* p_src, const char* p_dest, UINT8 app_id) {
  if (rename(real(p_src).c_str(), real(p_dest).c_str()) == 0) return BTA_FS_CO_OK;
  APPL_TRACE_WARNING("[CO] rename %s -> %s: error=%d app_id:%d", p_src, p_dest, errno, app_id);
  return errno_result(errno);
}

// The same operation as bta_fs_co_move, with its result sent as a call-in instead of returned.
void bta_fs_co_rename(const char* p_src, const char* p_dest, UINT16 evt, UINT8 app_id) {
  bta_fs_ci_action(bta_fs_co_move(p_src, p_dest, app_id), evt);
}

void bta_fs_co_set_perms(const char* p_path, const UINT8 perms[3], UINT16 evt, UINT8 app_id) {
  // Per class: bit 0 read, bit 1 write; folders stay searchable where readable.
  std::string r = real(p_path);
  struct stat st;
  // Links are refused because chmod would change the target instead.
  if (lstat(r.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
    bta_fs_ci_action(BTA_FS_CO_FAIL, evt);
    return;
  }
  const mode_t rd[3] = {S_IRUSR, S_IRGRP, S_IROTH}, wr[3] = {S_IWUSR, S_IWGRP, S_IWOTH},
               ex[3] = {S_IXUSR, S_IXGRP, S_IXOTH};
  // Built from zero, so bits not asked for are cleared, the set-id bits among them.
  mode_t mode = 0;
  // The classes run owner, group, others. The values 3, 1, 0 give 0640 for a file and 0750 for a
  // folder.
  for (int k = 0; k < 3; k++) {
    if (perms[k] & 0x01) mode |= rd[k] | (S_ISDIR(st.st_mode) ? ex[k] : 0);
    if (perms[k] & 0x02) mode |= wr[k];
  }
  tBTA_FS_RESULT res = chmod(r.c_str(), mode) == 0 ? BTA_FS_CO_OK : errno_result(errno);
  APPL_TRACE_DEBUG("[CO] bta_fs_co_set_perms: %s mode %o status %d app_id:%d", p_path, mode, res,
                   app_id);
  bta_fs_ci_action(res, evt);
}

// Drops a listing before its end. It releases the same state as end_listing but sends no answer.
void bta_fs_co_close_dir(tBTA_FS_DIRENTRY* p_entry) {
  if (p_entry->refdata) closedir((DIR*)p_entry->refdata);
  p_entry->refdata = nullptr;
  free(list_cb.browse_list);
  list_cb.browse_list = nullptr;
  list_cb.dir.clear();
}
void bta_fs_co_resume(void) {
  APPL_TRACE_WARNING("[CO] bta_fs_co_resume - NOT implemented");
}
void bta_fs_co_sess_ssn(void) {}

// Joins a name sent by the peer to a folder and checks that the result stays under the served
// root. p_out is written just when BTA_FS_CO_OK is returned.
tBTA_FS_RESULT bta_fs_co_peer_path(const char* p_root, const char* p_folder, const char* p_name,
                                   char* p_out, UINT16 out_len) {
  // Control bytes would reach listings (not valid XML) and logs raw.
  bool ctl = false;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative
  // and count as a control byte.
  for (const char* c = p_name ? p_name : ""; *c; c++) ctl |= (UINT8)*c < 0x20 || *c == 0x7F;
  // The name must be a single path component, so both kinds of slash and the two dot names are
  // refused.
  if (!p_name || !*p_name || !strcmp(p_name, ".") || !strcmp(p_name, "..") || ctl ||
      strpbrk(p_name, "/\\")) {
    APPL_TRACE_WARNING("[CO] refused peer name [%s]", trace_peer_text(p_name).c_str());
    return BTA_FS_CO_EACCES;
  }
  // A name or path too long for its buffer is refused, never cut.
  std::string joined = std::string(p_folder) + bta_fs_cfg.path_separator + p_name;
  // The name must be shorter than max_file_len, the path may reach max_path_len, and the output
  // needs one byte more for the closing zero.
  if (strlen(p_name) >= bta_fs_cfg.max_file_len || joined.size() > bta_fs_cfg.max_path_len ||
      joined.size() + 1 > out_len)
    return BTA_FS_CO_FAIL;
  // Both sides are resolved before they are compared, so dots or links in the folder cannot hide
  // where it lies. Both must exist.
  std::string root = resolved(real(p_root));
  std::string folder = resolved(real(p_folder));
  if (root.empty() || folder.empty() || !below(root, folder)) {
    APPL_TRACE_WARNING("[CO] folder [%s] is not below the served root", p_folder);
    return BTA_FS_CO_EACCES;
  }
  std::string r = real(joined.c_str());
  struct stat st;
  // A name that does not exist yet passes, which is what creating a new file needs.
  if (lstat(r.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link may stay inside; one that leads out, or nowhere, is refused.
    std::string target = resolved(r);
    if (target.empty() || !below(root, target)) {
      APPL_TRACE_WARNING("[CO] [%s] leads out of the served root", joined.c_str());
      return BTA_FS_CO_EACCES;
    }
  }
  memcpy(p_out, joined.c_str(), joined.size() + 1);
  return BTA_FS_CO_OK;
}
