// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under a session manager: a small NSM server here (OSC
// over UDP on 127.0.0.1, a port the system picks) announces, opens, saves,
// switches and ends the program with SIGTERM, against the run's JACK server
// and X server. The program runs from a folder of its own whose user places
// (beside it, $HOME) must stay empty while it is in a session.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivers/jack_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename F>
bool Until(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One OSC message as the server received it.
struct Received {
    std::string path;
    std::vector<std::string> strings;
    std::vector<int32_t> ints;
    std::string port;  // the sender's
};

// The session manager's side: one UDP socket; messages go to the sender of
// the last announce.
class TestNsmServer {
  public:
    TestNsmServer() {
        server_ = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
        if (server_ != nullptr)
            lo_server_add_method(server_, nullptr, nullptr, &TestNsmServer::OnMessage, this);
    }
    ~TestNsmServer() {
        if (client_ != nullptr) lo_address_free(client_);
        if (server_ != nullptr) lo_server_free(server_);
    }
    bool ok() const { return server_ != nullptr; }
    std::string Url() const {
        return "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(server_)) + "/";
    }
    // Waits for a message to `path` (a /reply or /error: its first string).
    bool Await(const std::string& path, Received& out, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
                if (it->path == path || ((it->path == "/reply" || it->path == "/error") &&
                                         !it->strings.empty() && it->strings[0] == path)) {
                    out = *it;
                    inbox_.erase(it);
                    return true;
                }
            }
            lo_server_recv_noblock(server_, 50);
        }
        return false;
    }
    void AnswerAnnounce(const Received& announce) {
        if (client_ != nullptr) lo_address_free(client_);
        client_ = lo_address_new("127.0.0.1", announce.port.c_str());
        Send("/reply", "ssss", "/nsm/server/announce", "Welcome", "test-nsm", ":server-control:");
    }
    void Open(const std::string& path, const std::string& id) {
        Send("/nsm/client/open", "sss", path.c_str(), "Эхолад", id.c_str());
    }
    void Save() { Send("/nsm/client/save", ""); }

  private:
    void Send(const char* path, const char* types, const char* a = nullptr, const char* b = nullptr,
              const char* c = nullptr, const char* d = nullptr) {
        lo_message m = lo_message_new();
        const char* args[] = {a, b, c, d};
        for (int i = 0; types[i] != '\0'; ++i) lo_message_add_string(m, args[i]);
        lo_send_message_from(client_, server_, path, m);
        lo_message_free(m);
    }
    static int OnMessage(const char* path, const char* types, lo_arg** argv, int argc,
                         lo_message msg, void* self) {
        Received r;
        r.path = path;
        for (int i = 0; i < argc; ++i) {
            // liblo aligns arguments to 4 bytes, the lo_arg union wants 8:
            // read them through their address, not as union members.
            if (types[i] == 's') r.strings.emplace_back(reinterpret_cast<const char*>(argv[i]));
            if (types[i] == 'i') {
                int32_t value = 0;
                std::memcpy(&value, argv[i], sizeof value);
                r.ints.push_back(value);
            }
        }
        const char* port = lo_address_get_port(lo_message_get_source(msg));
        r.port = port != nullptr ? port : "";
        static_cast<TestNsmServer*>(self)->inbox_.push_back(r);
        return 0;
    }

    lo_server server_ = nullptr;
    lo_address client_ = nullptr;
    std::vector<Received> inbox_;
};

class NsmSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("ECHOLAD_TEST_DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "no ECHOLAD_TEST_DISPLAY";
        display_ = display;
        ECHOLAD_NEED_JACK();
        work_ = fs::temp_directory_path() / ("echolad-nsm-" + std::to_string(::getpid()));
        fs::remove_all(work_);
        program_ = work_ / "program";
        fs::create_directories(program_);
        fs::create_directories(work_ / "home");
        // A runtime folder of its own (Qt wants one, owner-only; without it,
        // it makes one in /tmp and leaves it there).
        fs::create_directories(work_ / "runtime");
        fs::permissions(work_ / "runtime", fs::perms::owner_all);
        const fs::path bin = fs::path(ECHOLAD_BINARY_DIR) / "bin";
        fs::copy_file(bin / "echolad", program_ / "echolad");
        fs::create_symlink(bin / "libopenasio.so", program_ / "libopenasio.so");
        fs::create_symlink(bin / "drivers", program_ / "drivers");
        std::ofstream(program_ / "portable");
        jack_status_t status{};
        jack_ = jack_client_open("nsm-test-control", JackNoStartServer, &status);
        ASSERT_NE(jack_, nullptr);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (jack_ != nullptr) jack_client_close(jack_);
        if (const char* keep = std::getenv("ECHOLAD_KEEP_TEST_LOGS");
            keep == nullptr && !work_.empty())
            fs::remove_all(work_);
    }

    pid_t Start(const std::string& url, const std::string& log) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("HOME=", 0) == 0 ||
                v.rfind("XDG_", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
                v.rfind("NSM_URL=", 0) == 0)
                continue;
            env.push_back(v);
        }
        env.push_back("DISPLAY=" + display_);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("HOME=" + (work_ / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + (work_ / "runtime").string());
        env.push_back("NSM_URL=" + url);
        env.push_back("ECHOLAD_STATS=" + (work_ / "stats").string());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        const std::string exe = (program_ / "echolad").string();
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (work_ / log).string();
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        pid_ = pid;
        return pid;
    }
    int Terminate() {
        kill(pid_, SIGTERM);
        int status = -1;
        const bool ended = Until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30s);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool HasPort(const std::string& name) {
        return Until([&] { return jack_port_by_name(jack_, name.c_str()) != nullptr; }, 20s);
    }
    bool Connected(const std::string& input, const std::string& source) {
        return Until(
            [&] {
                jack_port_t* port = jack_port_by_name(jack_, input.c_str());
                return port != nullptr && jack_port_connected_to(port, source.c_str());
            },
            20s);
    }
    // The user places the program would use outside a session.
    std::vector<std::string> UserPlaceFiles() {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(work_ / "home"))
            files.push_back(e.path().string());
        for (const char* name : {"Эхолад.ini", "ЗАПИСИ", "jack-driver.ini"})
            if (fs::exists(program_ / name)) files.push_back((program_ / name).string());
        return files;
    }
    Received Announced(TestNsmServer& nsm, const std::string& log) {
        Received announce;
        EXPECT_TRUE(nsm.Await("/nsm/server/announce", announce)) << ReadText(work_ / log);
        return announce;
    }

    std::string display_;
    fs::path work_, program_;
    pid_t pid_ = -1;
    jack_client_t* jack_ = nullptr;
};

// Announce, open (a first open selects JACK and connects), save, switch,
// SIGTERM, and a second start that reopens what was saved.
TEST_F(NsmSessionTest, AnnounceOpenSaveSwitchTerminateReopen) {
    TestNsmServer nsm;
    ASSERT_TRUE(nsm.ok());
    const fs::path first = work_ / "session-a" / "Эхолад.nABCD";
    const fs::path second = work_ / "session-b" / "Эхолад.nEFGH";
    const std::string idA = "nABCD-" + std::to_string(::getpid());
    const std::string idB = "nEFGH-" + std::to_string(::getpid());

    const pid_t pid = Start(nsm.Url(), "log1");
    ASSERT_GT(pid, 0);
    const Received announce = Announced(nsm, "log1");
    ASSERT_EQ(announce.strings.size(), 3u);
    EXPECT_EQ(announce.strings[0], "Эхолад");
    EXPECT_NE(announce.strings[1].find(":switch:"), std::string::npos);
    EXPECT_EQ(fs::path(announce.strings[2]).filename(), "echolad");
    EXPECT_EQ(announce.ints, (std::vector<int32_t>{1, 2, pid}));
    nsm.AnswerAnnounce(announce);

    // A save before any open, and an open of a folder that cannot be made.
    Received answer;
    nsm.Save();
    ASSERT_TRUE(nsm.Await("/nsm/client/save", answer));
    EXPECT_EQ(answer.path, "/error");
    EXPECT_EQ(answer.ints, (std::vector<int32_t>{-6}));
    std::ofstream(work_ / "a-file");
    nsm.Open((work_ / "a-file" / "Эхолад.nXXXX").string(), "nXXXX");
    ASSERT_TRUE(nsm.Await("/nsm/client/open", answer));
    EXPECT_EQ(answer.path, "/error");
    EXPECT_EQ(answer.ints, (std::vector<int32_t>{-10}));
    EXPECT_EQ(UserPlaceFiles(), std::vector<std::string>{});

    nsm.Open(first.string(), idA);
    ASSERT_TRUE(nsm.Await("/nsm/client/open", answer)) << ReadText(work_ / "log1");
    EXPECT_EQ(answer.path, "/reply") << ReadText(work_ / "log1");
    // The JACK client takes the ID, and a first open connects the inputs.
    ASSERT_TRUE(HasPort(idA + ":in_8")) << ReadText(work_ / "log1");
    // The driver's own first connections, all made before the user's hand.
    for (int k = 1; k <= 8; ++k)
        EXPECT_TRUE(
            Connected(idA + ":in_" + std::to_string(k), "system:capture_" + std::to_string(k)))
            << k;
    EXPECT_TRUE(fs::is_directory(first / "ЗАПИСИ"));
    // The user moves in_2 to another source; the save keeps it.
    jack_disconnect(jack_, "system:capture_2", (idA + ":in_2").c_str());
    ASSERT_EQ(jack_connect(jack_, "system:capture_5", (idA + ":in_2").c_str()), 0);
    ASSERT_TRUE(Connected(idA + ":in_2", "system:capture_5"));
    nsm.Save();
    ASSERT_TRUE(nsm.Await("/nsm/client/save", answer));
    EXPECT_EQ(answer.path, "/reply");
    const std::string settings = ReadText(first / "Эхолад.ini");
    EXPECT_NE(settings.find("Connect=1"), std::string::npos) << settings;
    const std::string connections = ReadText(first / "jack-driver.ini");
    EXPECT_NE(connections.find("in_2=system:capture_5\n"), std::string::npos) << connections;
    EXPECT_EQ(connections.find("in_2=system:capture_2\n"), std::string::npos) << connections;

    // Switch: the client goes by the new ID, with the new folder's data.
    nsm.Open(second.string(), idB);
    ASSERT_TRUE(nsm.Await("/nsm/client/open", answer));
    EXPECT_EQ(answer.path, "/reply");
    ASSERT_TRUE(HasPort(idB + ":in_1")) << ReadText(work_ / "log1");
    EXPECT_TRUE(
        Until([&] { return jack_port_by_name(jack_, (idA + ":in_1").c_str()) == nullptr; }, 20s));
    EXPECT_TRUE(Connected(idB + ":in_1", "system:capture_1"));
    EXPECT_TRUE(fs::is_directory(second / "ЗАПИСИ"));

    // SIGTERM ends it as the close button does; what was not saved stays unsaved.
    EXPECT_EQ(Terminate(), 0) << ReadText(work_ / "log1");
    EXPECT_FALSE(fs::exists(second / "Эхолад.ini"));
    EXPECT_EQ(UserPlaceFiles(), std::vector<std::string>{});

    // Started again and opened on the first folder: the saved connections
    // and the running capture come back.
    TestNsmServer again;
    ASSERT_GT(Start(again.Url(), "log2"), 0);
    again.AnswerAnnounce(Announced(again, "log2"));
    again.Open(first.string(), idA);
    ASSERT_TRUE(again.Await("/nsm/client/open", answer));
    EXPECT_EQ(answer.path, "/reply");
    EXPECT_TRUE(Connected(idA + ":in_2", "system:capture_5")) << ReadText(work_ / "log2");
    EXPECT_TRUE(Connected(idA + ":in_3", "system:capture_3"));
    EXPECT_EQ(Terminate(), 0) << ReadText(work_ / "log2");
    EXPECT_EQ(UserPlaceFiles(), std::vector<std::string>{});
}

// An NSM_URL that does not parse, or whose manager never answers: the program
// says why and starts as without a session (its settings beside it).
TEST_F(NsmSessionTest, NoManagerToSpeakTo) {
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t length = sizeof addr;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &length);
    const std::string silentUrl =
        "osc.udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    struct Case {
        std::string url, says;
    };
    for (const Case& c : {Case{"not a url", "is not an osc.udp:// address"},
                          Case{"osc.udp://127.0.0.1/", "does not parse"},
                          Case{silentUrl, "no answer from " + silentUrl + " within 5 s"}}) {
        SCOPED_TRACE(c.url);
        fs::remove(program_ / "Эхолад.ini");
        ASSERT_GT(Start(c.url, "log"), 0);
        ASSERT_TRUE(Until(
            [&] {
                return ReadText(work_ / "log").find("starting without a session") !=
                       std::string::npos;
            },
            20s))
            << ReadText(work_ / "log");
        EXPECT_NE(ReadText(work_ / "log").find(c.says), std::string::npos)
            << ReadText(work_ / "log");
        // The window runs (its event loop writes the counters once a second);
        // its close writes the settings beside it.
        EXPECT_TRUE(Until(
            [&] {
                std::error_code ec;
                return fs::file_size(work_ / "stats", ec) > 0 && !ec;
            },
            20s));
        EXPECT_EQ(Terminate(), 0);
        EXPECT_TRUE(fs::exists(program_ / "Эхолад.ini"));
        fs::remove(work_ / "stats");
    }
    ::close(silent);
}

}  // namespace
