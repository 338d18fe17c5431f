// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a file under a name where someone may have planted a link (a
// folder others can write to, a predictable name): the content goes to a new
// file beside the name, created with O_CREAT | O_EXCL | O_NOFOLLOW and mode
// 0644 (less the umask), and rename() puts it over the name once it is
// complete. A symbolic link at the name is replaced, never followed, and a
// reader sees the old file or the whole new one, never half of one.
//
// Threads: any thread but a real-time one (file I/O, allocation). One object
// is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

namespace echolad {

class ReplacingFile {
  public:
    // Creates the new file "<path>.new-XXXXXX" (a free name) beside path.
    // fd() < 0 and Error() says why when that failed, also when the name
    // holds something other than a regular file or a link (a device, a
    // FIFO: EEXIST; a directory: EISDIR), which is left alone.
    explicit ReplacingFile(std::string path);
    // Not committed: the new file is removed, the name keeps its old file.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The new file, open for reading and writing; -1 after a failed create.
    int fd() const { return fd_; }
    // The errno of the step that failed, 0 when none did.
    int Error() const { return error_; }
    const std::string& Path() const { return path_; }

    // Writes all of data at the current offset (retrying short writes).
    // Returns 0 or an errno value.
    int WriteAll(const void* data, std::size_t size);
    // Gives the new file the permission bits of the regular file now at the
    // name, if there is one (a link there is not followed).
    void KeepModeOfCurrent();
    // Renames the new file over the name. With keepOpen the descriptor stays
    // open for the caller (who then closes it, see TakeDescriptor); else it
    // is closed first (and its close error counts). Returns 0 or an errno
    // value; on failure the new file is removed.
    int Commit(bool keepOpen = false);
    // After a Commit with keepOpen: the descriptor, now the caller's.
    int TakeDescriptor();

  private:
    std::string path_;
    std::string newPath_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

// The whole of a small file in one go: ReplacingFile, WriteAll, Commit.
// Returns 0 or an errno value.
int ReplaceFileContent(const std::string& path, const void* data, std::size_t size);

}  // namespace echolad
