// SPDX-License-Identifier: GPL-3.0-or-later
// The driver host library: loading it, and CreateOpenAsio's answers for every
// way a registered driver can be missing.
#include <gtest/gtest.h>

#include "capture/driver_list.h"
#include "capture/openasio_host.h"
#include "capture_test_support.h"

namespace echolad {
namespace {

TEST(OpenAsioHost, MissingLibraryMeansNoCreateFunction) {
    EXPECT_FALSE(LoadOpenAsio(test::kBinDir + "/no-such-library.so"));
    EXPECT_EQ(OpenAsioCreateFunction(), nullptr);
    // A library without the export.
    EXPECT_FALSE(LoadOpenAsio(test::kFakeModule));
    EXPECT_EQ(OpenAsioCreateFunction(), nullptr);
    EXPECT_TRUE(LoadOpenAsio(test::kBinDir + "/" + kOpenAsioLibraryName));
    EXPECT_NE(OpenAsioCreateFunction(), nullptr);
    FreeOpenAsio();
    EXPECT_EQ(OpenAsioCreateFunction(), nullptr);
}

TEST(OpenAsioHost, CreateOpenAsioFindsLoadsAndRefuses) {
    test::TempDir dir;
    ASSERT_TRUE(LoadOpenAsio(test::kBinDir + "/" + kOpenAsioLibraryName));
    const std::string notALibrary = dir.File("system/text.so", "not a shared library");
    struct Case {
        const char* name;
        const char* clsid;
        std::string file;
        bool created;
        int32_t status;  // when not created
    };
    const Case cases[] = {
        {"the fake", "{3A9D5E21-7B04-4C6F-8E13-55A2901DC742}", test::kFakeModule, true, 0},
        {"unknown to its module", "{3A9D5E21-7B04-4C6F-8E13-55A2901DC743}", test::kFakeModule,
         false, ASE_NotPresent},
        {"module without factory", "{00000000-0000-0000-0000-000000000001}",
         test::kBinDir + "/" + kOpenAsioLibraryName, false, ASE_HWMalfunction},
        {"not a library", "{00000000-0000-0000-0000-000000000002}", "text.so", false,
         ASE_HWMalfunction},
        {"no file", "{00000000-0000-0000-0000-000000000003}", "absent.so", false, ASE_NotPresent},
    };
    std::string body = test::kRegHeader;
    for (const Case& c : cases) body += test::RegEntry(c.name, c.clsid, c.file);
    ConfigureRegistry(RegistryLocations{{dir.File("r.reg", body)}, dir.str() + "system", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guid clsid{};
        ASSERT_TRUE(ParseGuid(c.clsid, clsid));
        IOpenASIO* driver = reinterpret_cast<IOpenASIO*>(&clsid);  // must be overwritten
        const int32_t status = OpenAsioCreateFunction()(&clsid, &driver);
        if (c.created) {
            EXPECT_GE(status, 0);
            ASSERT_NE(driver, nullptr);
            void* same = nullptr;
            EXPECT_EQ(driver->QueryInterface(clsid, &same), 0);
            EXPECT_EQ(same, driver);
            EXPECT_EQ(driver->Release(), 1u);
            EXPECT_EQ(driver->Release(), 0u);
        } else {
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(driver, nullptr);
        }
    }
    // A class that is not registered at all.
    const Guid unregistered{9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
    IOpenASIO* driver = nullptr;
    EXPECT_EQ(OpenAsioCreateFunction()(&unregistered, &driver), ASE_NotPresent);
    ConfigureRegistry(DefaultRegistryLocations());
    FreeOpenAsio();
}

}  // namespace
}  // namespace echolad
