// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/app/form_test_support.h"

#include <fstream>

#include "capture/openasio_host.h"
#include "shared_state/view_state.h"

namespace echolad::test {

std::string PortableProgramDir(const TempDir& dir) {
    std::ofstream(dir.path() / "portable").put('\n');
    return dir.str();
}

void FormFixture::TearDown() {
    if (form) Close();
    ResetViewState();
}

void FormFixture::Start(ScreenSize screen) {
    ResetViewState();
    form = std::make_unique<TSpectrumForm>(host, PortableProgramDir(dir), screen);
    host.form = form.get();
    form->FormCreate();
    form->FormShow();
}

void FormFixture::Close() {
    EXPECT_TRUE(form->FormCloseQuery());
    host.form = nullptr;
    form.reset();
}

void FormFixture::UseRegistry(const std::string& name, const std::string& clsid,
                              const std::string& module) const {
    const std::string reg =
        dir.File("test.reg",
                 "Windows Registry Editor Version 5.00\n\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\" +
                     name + "]\n\"CLSID\"=\"" + clsid + "\"\n\n[HKEY_CLASSES_ROOT\\CLSID\\" +
                     clsid + "\\InprocServer32]\n@=\"" + module + "\"\n");
    ConfigureRegistry(
        RegistryLocations{{reg}, std::string(ECHOLAD_BINARY_DIR) + "/bin/drivers", ""});
}

}  // namespace echolad::test
