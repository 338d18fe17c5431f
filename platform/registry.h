// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only registry: our stand-in for the platform's registry, read from
// registry export files in the standard text format (first line "Windows
// Registry Editor Version 5.00", or "REGEDIT4"; UTF-8, or UTF-16LE with its
// byte-order mark). Offers what the driver list needs: open a key, list its
// subkeys in file order, read a named or the default string value.
//
// The program's private folder (PrivateDirectory) holds the driver host
// library and drivers/ with the bundled driver modules: the executable's own
// folder when libopenasio.so lies beside it (the build tree, a folder copied
// as a whole), else the installed one, <executable dir>/../<libdir>/echolad
// (<libdir> as the build installs it: lib, or lib/<multiarch triplet> under
// /usr).
//
// Which files make up the registry (RegistryLocations):
//   1. <private folder>/drivers/echolad-drivers.reg, written by the build;
//      it lists the bundled drivers by bare file name;
//   2. /etc/echolad/asio.reg, system-wide drivers (optional).
// Later files add keys and values to earlier ones; a value given twice keeps
// the later text; "[-KEY]" removes a key and its subkeys, "name"=- a value.
// Keys and value names compare case-insensitively (ASCII letters). The root
// HKEY_CLASSES_ROOT also shows the keys written under
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Only string values are read; values of
// other types read as absent.
//
// The two directories where a bare driver file name is looked for:
//   "system directory"  = <private folder>/drivers (the bundled drivers)
//   "Windows directory" = <prefix>/<libdir>/echolad/drivers, the installed
//                         driver folder as an absolute path (drivers installed
//                         system-wide)
//
// Each file must be a regular file of at most 1 MiB (platform/text_file.h)
// that only root or the user can have written (platform/trusted_file.h); one
// that is not is left out whole, with a message in Refusals().
//
// Threads: GUI thread (and libopenasio's CreateOpenAsio, which runs there).
// Everything here allocates and reads files; never call it from a real-time
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace echolad {

struct RegistryLocations {
    std::vector<std::string> files;  // read in this order; missing files are skipped
    std::string systemDirectory;     // empty: the query fails
    std::string windowsDirectory;    // empty: the query fails
};

// The directory of the running executable, without a trailing '/'.
std::string ExecutableDirectory();
// The private folder for an executable in exeDir (no trailing '/'), see above.
std::string PrivateDirectory(const std::string& exeDir);
std::string PrivateDirectory();  // of the running executable
RegistryLocations DefaultRegistryLocations();
// Replaces the locations for this module (tests). Call before opening keys.
void SetRegistryLocations(const RegistryLocations& locations);
RegistryLocations CurrentRegistryLocations();

// The system and Windows directory queries: false when the directory is not set.
bool GetSystemDirectory(std::string& directory);
bool GetWindowsDirectory(std::string& directory);
// True when a regular file (or a link to one) exists at path.
bool FileExists(const std::string& path);

enum class RegistryRoot { LocalMachine, ClassesRoot };

struct RegistryTree;  // the parsed files

// One read-only access object, like the platform's registry class: choose a
// root, open one key at a time, read from it. Loads the files when made, once:
// keep one object for a whole listing.
class TRegistry {
  public:
    explicit TRegistry(RegistryRoot root = RegistryRoot::LocalMachine);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void SetRoot(RegistryRoot root) { root_ = root; }
    // path uses '\' between key names; a leading '\' is allowed.
    bool OpenKeyReadOnly(const std::string& path);
    void CloseKey();
    // Names of the open key's direct subkeys, in the order they first appear.
    void GetKeyNames(std::vector<std::string>& names) const;
    // The named string value of the open key; name "" is the default value.
    // Empty text when absent, not a string, or no key is open.
    std::string ReadString(const std::string& name) const;
    bool ValueExists(const std::string& name) const;
    // The folder of the registry file that gave the named value of the open
    // key (a relative module path is taken from there); "" when absent.
    std::string ValueFolder(const std::string& name) const;
    // Why files of the registry were not read ("Файл «…» не прочитан: …").
    const std::vector<std::string>& Refusals() const;

  private:
    RegistryRoot root_;
    std::shared_ptr<const RegistryTree> tree_;
    std::string openKey_;  // folded full path of the open key, empty when none
};

}  // namespace echolad
