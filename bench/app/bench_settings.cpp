// A settings file of about 3 MB, as one grows when other programs keep their sections in it:
// the window's start-up reads every field from it, and connecting writes the two connection
// keys. The figures to watch are the load (one parse for all the fields) and the write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/fields.h"
#include "app/ini_file.h"
#include "app/settings.h"
#include "app/window_tables.h"

namespace {

class BigSettingsFile {
 public:
  BigSettingsFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fnstand-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    path_ = folder_ + "/FileToUse.ini";
    std::ofstream out(path_, std::ios::binary);
    // 1,500 foreign sections of 50 keys, then the program's own sections at the end.
    for (int s = 0; s < 1500; ++s) {
      out << "[Foreign" << s << "]\r\n";
      for (int k = 0; k < 50; ++k) out << "Key" << k << "=some value of another program " << k << "\r\n";
    }
    out << "[OFD_Config]\r\nPort=7902\r\nURL=ofd.example\r\n[SETTING]\r\nPort=2\r\nAdapter=0\r\n";
  }
  ~BigSettingsFile() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

void BM_LoadAllFields(benchmark::State& state) {
  BigSettingsFile file;
  const fnstand::IniFile ini(file.path());
  fnstand::Fields fields(fnstand::windowFieldTables());
  for (auto _ : state) fnstand::loadFields(ini, fields, {}, nullptr);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file.path()));
}
BENCHMARK(BM_LoadAllFields)->Unit(benchmark::kMillisecond);

void BM_WriteConnectionKey(benchmark::State& state) {
  BigSettingsFile file;
  fnstand::IniFile ini(file.path());
  int port = 0;
  for (auto _ : state) ini.write("SETTING", "Port", std::to_string(++port % 4));
}
BENCHMARK(BM_WriteConnectionKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
