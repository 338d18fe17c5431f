// SPDX-License-Identifier: GPL-3.0-or-later
// Listing N drivers from one registry file (N keys under SOFTWARE\ASIO, each
// with its class key and a bare module name found in the system directory):
//   - ListAsioDrivers: the listing as the window's creation runs it, one load
//     of the registry files for the whole list;
//   - OneLoadPerDriver: the reference, every driver's module looked up with
//     its own load of the registry (FindDriverDll alone), which is what the
//     listing cost when each lookup read every registry file again.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/driver_list.h"
#include "platform/registry.h"

namespace {

using namespace echolad;

std::string ClsidText(int k) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", static_cast<unsigned>(k),
                  static_cast<unsigned>(k));
    return text;
}

// A registry of `count` drivers in a temporary directory.
struct Registry {
    std::string dir;
    std::vector<std::string> clsids;

    explicit Registry(int count) {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/echolad-XXXXXX";
        dir = mkdtemp(pattern.data());
        std::filesystem::create_directories(dir + "/system");
        std::ofstream(dir + "/system/driver.so") << "x";
        std::ofstream reg(dir + "/drivers.reg");
        reg << "Windows Registry Editor Version 5.00\n";
        for (int k = 0; k < count; ++k) {
            clsids.push_back(ClsidText(k));
            reg << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Driver number " << k << "]\n"
                << "\"CLSID\"=\"" << clsids.back() << "\"\n"
                << "\"Description\"=\"Driver number " << k << "\"\n\n"
                << "[HKEY_CLASSES_ROOT\\CLSID\\" << clsids.back() << "\\InprocServer32]\n"
                << "@=\"driver.so\"\n\"ThreadingModel\"=\"Both\"\n";
        }
        reg.close();
        SetRegistryLocations(RegistryLocations{{dir + "/drivers.reg"}, dir + "/system", ""});
    }
    ~Registry() {
        SetRegistryLocations(DefaultRegistryLocations());
        std::filesystem::remove_all(dir);
    }
};

void ListAsioDrivers(benchmark::State& state) {
    const Registry registry(static_cast<int>(state.range(0)));
    TAsioDriverList list;
    for (auto _ : state) {
        ListAsioDrivers(list);
        benchmark::DoNotOptimize(list.data());
    }
    if (list.size() != registry.clsids.size()) state.SkipWithError("not every driver listed");
    state.counters["drivers"] = static_cast<double>(list.size());
}
BENCHMARK(ListAsioDrivers)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void OneLoadPerDriver(benchmark::State& state) {
    const Registry registry(static_cast<int>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        std::string path;
        for (const std::string& clsid : registry.clsids) found += FindDriverDll(clsid, path) == 0;
        benchmark::DoNotOptimize(found);
    }
    if (found != registry.clsids.size()) state.SkipWithError("not every driver found");
}
// 1000 drivers would take many seconds a pass; 100 shows the growth.
BENCHMARK(OneLoadPerDriver)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
