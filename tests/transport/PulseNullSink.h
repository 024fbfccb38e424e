#pragma once

// A private PulseAudio daemon with a null sink, reached through ALSA's pulse plugin, for the
// tests and benchmarks that play and record through a real sound server.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TransportTestSupport.h"

namespace tessoral::test {

inline std::optional<std::string> onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t to = std::min(list.find(':', from), list.size());
        const std::filesystem::path candidate = std::filesystem::path(list.substr(from, to - from)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        from = to + 1;
    }
    return std::nullopt;
}

// A PulseAudio daemon of our own with one 48 kHz float stereo null sink, and an ALSA
// configuration naming two PCMs on it: "tessoral_out" plays to the sink, "tessoral_monitor"
// records what it plays.
class PulseNullSink {
public:
    PulseNullSink() {
        const auto daemon = onPath("pulseaudio");
        if (!daemon) {
            whyNot_ = "pulseaudio is not installed";
            return;
        }
        const auto plugin = pulsePlugin();
        if (!plugin) {
            whyNot_ = "ALSA's pulse plugin (libasound2-plugins) is not installed";
            return;
        }
        char folder[] = "/tmp/tessoral-pulse-XXXXXX";
        if (!::mkdtemp(folder)) {
            whyNot_ = "no temporary folder";
            return;
        }
        folder_ = folder;
        const std::string socket = folder_ + "/native";
        // Blocks pass through the socket, not shared memory: on a busy machine this daemon's memfd
        // blocks now and then reach a client before their pool does ("non-registered memfd ID"),
        // and the client's stream loses sound or its connection.
        std::vector<std::string> args{*daemon, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                                      "--load=module-null-sink sink_name=tessoral_null rate=48000 format=float32le channels=2",
                                      "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
        if (const char* modules = std::getenv("TESSORAL_TEST_PULSE_MODULES"))
            args.push_back(std::string("--dl-search-path=") + modules);
        const std::string log = folder_ + "/log";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("PULSE_RUNTIME_PATH", folder, 1);
            ::setenv("HOME", folder, 1);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            // A desktop's sound server runs at real-time priority (or a high nice level) and keeps its
            // times true on a busy machine; one starved by the busy loops of a loaded test run would
            // stamp its streams late and misplace every take. Where neither is allowed, it runs as is.
            sched_param realtime{};
            realtime.sched_priority = 10;
            if (::sched_setscheduler(0, SCHED_FIFO, &realtime) != 0) ::setpriority(PRIO_PROCESS, 0, -11);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            whyNot_ = "fork failed";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::ifstream in(log);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                whyNot_ = "pulseaudio did not start: " + text;
                return;
            }
            if (std::filesystem::exists(socket)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!std::filesystem::exists(socket)) {
            whyNot_ = "pulseaudio opened no socket in time";
            return;
        }
        config_ = folder_ + "/asound.conf";
        std::ofstream conf(config_);
        conf << "pcm_type.pulse { lib \"" << *plugin << "\" }\n"
             << "pcm.tessoral_out { type pulse server \"unix:" << socket << "\" device \"tessoral_null\" }\n"
             << "pcm.tessoral_monitor { type pulse server \"unix:" << socket << "\" device \"tessoral_null.monitor\" }\n"
             // PortAudio 19.6 asserts when every PCM it lists opens: one that cannot keeps it going.
             << "pcm.tessoral_unreachable { type pulse server \"unix:" << folder_ << "/absent\" }\n";
        running_ = conf.good();
    }

    ~PulseNullSink() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    PulseNullSink(const PulseNullSink&) = delete;
    PulseNullSink& operator=(const PulseNullSink&) = delete;

    bool running() const { return running_; }
    void freeze(bool frozen) { ::kill(pid_, frozen ? SIGSTOP : SIGCONT); }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& alsaConfig() const { return config_; }

private:
    pid_t pid_ = -1;
    std::string folder_;
    std::string config_;
    std::string whyNot_;
    bool running_ = false;
};

// While it lives, the threads this thread starts may not run at real-time priority, as most
// desktop users' may not (no real-time limit, no capability), root's included.
class NoRealtime {
public:
    NoRealtime() {
        ::getrlimit(RLIMIT_RTPRIO, &limit_);
        rlimit none = limit_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_RTPRIO, &none);
        if (::syscall(SYS_capget, &header_, caps_) != 0) return;
        __user_cap_data_struct fewer[2] = {caps_[0], caps_[1]};
        fewer[0].effective &= ~(1u << CAP_SYS_NICE);
        dropped_ = ::syscall(SYS_capset, &header_, fewer) == 0;
    }
    ~NoRealtime() {
        if (dropped_) ::syscall(SYS_capset, &header_, caps_);
        ::setrlimit(RLIMIT_RTPRIO, &limit_);
    }
    NoRealtime(const NoRealtime&) = delete;
    NoRealtime& operator=(const NoRealtime&) = delete;

private:
    rlimit limit_{};
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps_[2]{};
    bool dropped_ = false;
};

}  // namespace tessoral::test
