/*
 * Implements the file helpers with POSIX calls, turning each errno into a FileFailure through
 * ClassifyFileError. Reads go through ForEachBlock and writes through WriteAll, and both retry
 * after signal interruptions. ReadWholeFile and AppendToFile open through OpenRegularFile, so a
 * FIFO or device is refused instead of blocking. WriteFileAtomically writes a hidden temporary
 * file beside the target and renames it over the target.
 */
#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace kvr::platform {

namespace {

FileStatus Failed(int error) { return ClassifyFileError(error); }

FileStatus WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    // write may take fewer bytes than asked; dropping what it took and looping sends the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Reads a file to its end, handing each block to use, which may stop it.
template <typename Use>
FileStatus ForEachBlock(int fd, Use use) {
  // Takes 64 KiB of stack per call; each block handed to use is valid only until the next read.
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(errno);
    // A read of 0 is end of file, so an empty file succeeds without ever calling use.
    if (n == 0) return {};
    FileStatus status = use(std::string_view(buffer, static_cast<size_t>(n)));
    if (!status.ok()) return status;
  }
}

}  // namespace

FileStatus ClassifyFileError(int error) {
  FileFailure failure;
  switch (error) {
    case 0: failure = FileFailure::None; break;
    case ENOENT: failure = FileFailure::FileNotFound; break;
    case ENOTDIR: failure = FileFailure::PathNotFound; break;
    case EACCES:
    case EPERM: failure = FileFailure::PermissionDenied; break;
    case EBUSY:
    case ETXTBSY: failure = FileFailure::InUse; break;
    case EROFS: failure = FileFailure::ReadOnly; break;
    case EEXIST:
    case ENOTEMPTY: failure = FileFailure::AlreadyExists; break;
    case ENOSPC:
    case EDQUOT: failure = FileFailure::DiskFull; break;
    case EIO: failure = FileFailure::IoError; break;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: failure = FileFailure::BadName; break;
    default: failure = FileFailure::Other; break;
  }
  return {failure, error};
}

char PathSeparator() { return '/'; }

std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  // Example: "a/b/c.txt" gives "a/b/", "c.txt" gives "", and "/x" gives "/".
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

FileStatus CreateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0) return {};
  int error = errno;
  // A missing parent is a missing path, not a missing file.
  if (error == ENOENT) return {FileFailure::PathNotFound, error};
  return Failed(error);
}

FileStatus CopyFileKeepingMode(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Failed(errno);
  struct stat st{};
  if (fstat(in, &st) != 0) {
    FileStatus s = Failed(errno);
    close(in);
    return s;
  }
  // The mode given here applies only when the target is created; O_TRUNC first empties an existing
  // one.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int error = errno;
    close(in);
    return error == ENOENT ? FileStatus{FileFailure::PathNotFound, error} : Failed(error);
  }
  FileStatus status = ForEachBlock(in, [out](std::string_view block) { return WriteAll(out, block); });
  // A file that existed keeps the mode it had; give it the source's.
  if (status.ok() && fchmod(out, st.st_mode & 07777) != 0) status = Failed(errno);
  // A failed close can report a delayed write error, so it is kept unless an earlier failure
  // already is.
  if (close(out) != 0 && status.ok()) status = Failed(errno);
  close(in);
  return status;
}

FileStatus DeleteFolderTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    int error = errno;
    return error == ENOENT ? FileStatus{FileFailure::PathNotFound, error} : Failed(error);
  }
  FileStatus status;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = path + "/" + entry->d_name;
    struct stat st{};
    if (lstat(child.c_str(), &st) != 0) {
      status = Failed(errno);
      break;
    }
    // A read-only folder must become writable before its entries can go;
    // a link is removed itself, never followed.
    if (S_ISDIR(st.st_mode)) chmod(child.c_str(), (st.st_mode & 07777) | S_IRWXU);
    FileStatus s = S_ISDIR(st.st_mode) ? DeleteFolderTree(child)
                   : unlink(child.c_str()) == 0 ? FileStatus{}
                                                : Failed(errno);
    // The first failure stops the walk, leaving the remaining entries and this folder in place.
    if (!s.ok()) {
      status = s;
      break;
    }
  }
  closedir(dir);
  // rmdir can remove the folder itself only once every entry in it is gone.
  if (status.ok() && rmdir(path.c_str()) != 0) status = Failed(errno);
  return status;
}

// Opens without blocking (a FIFO would wait for its other side) and keeps
// the descriptor only for a regular file.
int OpenRegularFile(const std::string& path, int flags, mode_t mode, FileStatus* status) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    *status = Failed(errno);
    return -1;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *status = {FileFailure::Other, EINVAL};
    return -1;
  }
  return fd;
}

FileStatus ReadWholeFile(const std::string& path, std::string* content) {
  FileStatus opened;
  int fd = OpenRegularFile(path, O_RDONLY, 0, &opened);
  if (fd < 0) return opened;
  // content is cleared only after the open succeeds, so a failed open leaves the caller's string
  // untouched; a failed read leaves what was read so far.
  content->clear();
  FileStatus status = ForEachBlock(fd, [content](std::string_view block) {
    content->append(block);
    return FileStatus{};
  });
  close(fd);
  return status;
}

FileStatus AppendToFile(const std::string& path, std::string_view text, uint32_t createMode) {
  FileStatus status;
  // O_APPEND makes every write land at the current end of the file; createMode matters only when
  // O_CREAT makes the file.
  int fd = OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, static_cast<mode_t>(createMode), &status);
  if (fd < 0) return status;
  status = WriteAll(fd, text);
  if (close(fd) != 0 && status.ok()) status = Failed(errno);
  return status;
}

FileStatus WriteFileAtomically(const std::string& requested, std::string_view content, uint32_t mode) {
  // Through a link to the file it names, which is the one replaced.
  std::string path = requested;
  char resolved[PATH_MAX];
  struct stat link{};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (realpath(path.c_str(), resolved)) {
      path = resolved;
    } else {
      // When realpath fails, for example because the target does not exist yet, the raw link
      // target is used, taken relative to the link's folder when it is not absolute.
      ssize_t n = readlink(requested.c_str(), resolved, sizeof resolved - 1);
      if (n > 0) {
        std::string target(resolved, static_cast<size_t>(n));
        path = target.front() == '/' ? target : FolderOf(requested) + target;
      }
    }
  }
  // A file without any write permission is read-only for everyone, its
  // owner and the administrator too, as the home platform's read-only mark
  // is; an existing file keeps its permissions.
  struct stat existing{};
  if (stat(path.c_str(), &existing) == 0) {
    // Example: a file with mode 0444 gives (0444 & 0222) == 0, so it is refused as ReadOnly before
    // any temporary file is made.
    if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) return {FileFailure::ReadOnly, EACCES};
    mode = existing.st_mode & 07777;
  }
  // For "dir/a.ini" the template is "dir/.a.ini.XXXXXX", which mkstemp fills in; keeping it in the
  // same folder lets rename replace the target in one step.
  std::string temporary = FolderOf(path) + "." + path.substr(FolderOf(path).size()) + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    int error = errno;
    return error == ENOENT ? FileStatus{FileFailure::PathNotFound, error} : Failed(error);
  }
  FileStatus status = WriteAll(fd, content);
  if (status.ok() && fchmod(fd, static_cast<mode_t>(mode)) != 0) status = Failed(errno);
  // fsync pushes the content to disk before the rename makes it visible under the target's name.
  if (status.ok() && fsync(fd) != 0) status = Failed(errno);
  if (close(fd) != 0 && status.ok()) status = Failed(errno);
  if (status.ok() && rename(temporary.c_str(), path.c_str()) != 0) status = Failed(errno);
  // On any failure the temporary file is removed, and the target stays as it was.
  if (!status.ok()) unlink(temporary.c_str());
  return status;
}

bool PathExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

bool IsReadOnly(const std::string& path) {
  struct stat st{};
  // Example: mode 0555 has no write bit for anyone and counts as read-only; an empty path or a
  // failed stat gives false.
  return !path.empty() && stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

FileStatus ChangeDirectory(const std::string& path) {
  if (chdir(path.c_str()) == 0) return {};
  return Failed(errno);
}

std::string OwnExecutablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace kvr::platform
