// Autosave, recovery and export defaults with the real settings file and data folder of this test
// process (private XDG folders set up by the test main): a child process autosaves (or exports) and
// is killed, and a new store in the parent finds what it left.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "StoreTestSupport.h"
#include "model/AppPaths.h"
#include "model/AtomicFile.h"
#include "store/SettingsDefaults.h"
#include "support/TestTools.h"

using namespace tessoral;
using namespace tessoral::test;

namespace {

// Only the child test reads this variable; it holds the number of the pipe's write end, and
// without it that test skips.
constexpr const char* kChildVariable = "TESSORAL_STORE_CHILD_FD";
// Names the folder the exporting child writes into; when it is not set, that child test skips.
constexpr const char* kExportVariable = "TESSORAL_STORE_EXPORT_FOLDER";

// Nothing is ever written at this path; it only travels inside the recovery copy and must come
// back as the project URL.
const std::filesystem::path kProjectPath = "/srv/Проекты/Запись.tessoral";

// Built from the same noise call with seed 7 each time, so the parent can compare the restored
// audio with a freshly made clip.
Track childClip() { return Track::make("Дубль", noise(48000, 0.5f, 7)); }

// The services of a store that uses the real settings and data folder.
struct RealServices {
    ManualScheduler scheduler;
    ManualTaskRunner tasks;
    SettingsDefaults defaults;
    FakePrompts prompts;
    FakeShell shell;
    NullAudioBackend backend{NullAudioBackend::Mode::manual};

    // The services point at this rig's members, so the rig must outlive any store built from them;
    // the data folder is the real one, which child and parent share.
    StoreServices services() {
        StoreServices s;
        s.scheduler = &scheduler;
        s.tasks = &tasks;
        s.defaults = &defaults;
        s.prompts = &prompts;
        s.shell = &shell;
        s.backend = &backend;
        s.dataFolder = AppPaths::dataFolder();
        return s;
    }
};

// Keeps the names AtomicFile counts as its temporaries, in the order folderEntries gives them.
std::vector<std::string> temporaries(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& name : folderEntries(folder))
        if (AtomicFile::isTemporaryName(name)) out.push_back(name);
    return out;
}

// Puts "project.autosave=false" into the settings file as a person editing it would.
void switchAutosaveOffInTheFile(const std::string& file) {
    // A missing file reads as empty text, which then gets a new [General] group holding only the
    // autosave line.
    std::stringstream text;
    if (std::ifstream in(file); in) text << in.rdbuf();
    std::string content = text.str();
    const std::string line = "project.autosave=false\n";
    const auto general = content.find("[General]\n");
    if (general == std::string::npos)
        content = "[General]\n" + line + "\n" + content;
    else
        content.insert(general + 10, line);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::trunc) << content;
}

}  // namespace

// The child's part: runs only when the parent test starts this binary for it.
TEST(StoreRealFilesChild, AutosavesThenWaitsToBeKilled) {
    const char* fd = std::getenv(kChildVariable);
    if (!fd) GTEST_SKIP() << "started by StoreRealFiles only";
    RealServices rig;
    StudioStore store(rig.services());
    store.setExportFormat(ExportFormat::flac);
    store.setExportSampleRate(ExportSampleRate::hz44100);
    store.setExportLoudness(LoudnessTarget::podcast);
    store.setExportDither(false);
    // Written to the real settings file, where the parent's next store must find them.
    store.saveExportDefaults();

    store.checkpoint("Импорт аудио");
    Session s;
    s.tracks.push_back(childClip());
    store.setSession(s);
    store.setProjectURL(kProjectPath);
    // Sixty seconds on the manual clock let the autosave fire, and running the tasks lets its
    // write finish before the file is checked.
    rig.scheduler.advanceBy(60);
    rig.tasks.runAll();
    ASSERT_TRUE(std::filesystem::exists(*store.recoveryURL()));

    const int out = std::atoi(fd);
    // "ready" is sent only once the recovery file exists, so the parent never kills the child
    // before anything was saved.
    ASSERT_EQ(::write(out, "ready\n", 6), 6);
    for (;;) ::pause();  // until killed
}

TEST(StoreRealFiles, AKilledSessionIsOfferedAndRestoredAndSettingsKeepTheirTypes) {
    {
        // Drops any autosave setting and recovery copy left by an earlier run, so the copy offered
        // later can only be the child's.
        RealServices rig;
        rig.defaults.remove("project.autosave");
        StudioStore cleaner(rig.services());
        cleaner.clearRecovery();
    }

    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The child execs this same binary with a filter that runs only the child tests, and
    // _exit(127) is reached only when exec fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        const std::string fd = std::to_string(channel[1]);
        ::setenv(kChildVariable, fd.c_str(), 1);
        ::execl("/proc/self/exe", "store_tests", "--gtest_filter=StoreRealFilesChild.*", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(channel[1]);
    std::string said;
    char buffer[64];
    ssize_t n;
    // Stops at the first newline or when the pipe closes; a child that died early ends the loop
    // with something other than "ready".
    while (said.find('\n') == std::string::npos && (n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child before the checks keeps it from lingering as a zombie when an assertion
    // returns early.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(said, "ready\n") << "the child did not autosave";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // A new run: settings read from the file, the copy offered with its date and restored.
    RealServices rig;
    // The queued answer 0 is the reply to the recovery alert, which here leads to the copy being
    // restored.
    rig.prompts.alertAnswers.push_back(0);
    StudioStore store(rig.services());
    EXPECT_EQ(store.exportFormat(), ExportFormat::flac);
    EXPECT_EQ(store.exportSampleRate(), ExportSampleRate::hz44100);
    EXPECT_EQ(store.exportLoudness(), LoudnessTarget::podcast);
    // The child never set normalize, so this checks the value a setting left unsaved reads back
    // as.
    EXPECT_TRUE(store.exportNormalize());
    EXPECT_FALSE(store.exportDither());
    const auto rate = rig.defaults.value("export.default.samplerate");
    const auto dither = rig.defaults.value("export.default.dither");
    ASSERT_TRUE(rate && dither);
    // The values read back from the text file must keep their types, integer and bool, rather than
    // coming back as strings.
    EXPECT_TRUE(std::holds_alternative<long long>(*rate));
    EXPECT_TRUE(std::holds_alternative<bool>(*dither));

    ASSERT_TRUE(store.offerRecovery());
    ASSERT_EQ(rig.prompts.alerts.size(), 1u);
    // rfind at position 0 checks only that the message starts this way; the date that follows
    // differs on each run.
    EXPECT_EQ(rig.prompts.alerts[0].informative.rfind("Tessoral не был закрыт штатно. Копия от ", 0), 0u)
        << rig.prompts.alerts[0].informative;
    ASSERT_EQ(store.session().tracks.size(), 1u);
    EXPECT_EQ(store.session().tracks[0].name, "Дубль");
    EXPECT_EQ(store.session().tracks[0].audio, childClip().audio);
    EXPECT_EQ(store.projectURL(), kProjectPath);
    EXPECT_TRUE(store.dirty());

    // "project.autosave=false" written into the settings file stops the writing.
    store.clearRecovery();
    switchAutosaveOffInTheFile(rig.defaults.fileName());
    RealServices second;
    EXPECT_EQ(second.defaults.value("project.autosave"), DefaultsValue(false));
    StudioStore next(second.services());
    next.checkpoint("Правка");
    Session s;
    s.tracks.push_back(childClip());
    next.setSession(s);
    second.scheduler.advanceBy(60);
    second.tasks.runAll();
    // With autosave off, sixty seconds and the tasks leave no recovery file behind.
    EXPECT_FALSE(std::filesystem::exists(*next.recoveryURL()));
    // Removes the edited setting so later runs start with autosave as before.
    second.defaults.remove("project.autosave");
}

// The child's part: exports a four-minute mix to new names until it is killed.
TEST(StoreRealFilesChild, ExportsUntilKilled) {
    const char* folder = std::getenv(kExportVariable);
    if (!folder) GTEST_SKIP() << "started by StoreRealFiles only";
    RealServices rig;
    StudioStore store(rig.services());
    store.setExportFormat(ExportFormat::wav24);
    store.setExportNormalize(false);
    Session s;
    // Four minutes at 48000 samples per second is 11,520,000 samples, so each write lasts long
    // enough to be caught halfway.
    s.tracks.push_back(Track::make("Длинная запись", constant(4 * 60 * 48000, 0.25f)));
    store.setSession(s);
    // stdout is the pipe here, which is buffered, so the flush is what lets the parent see the
    // line at once.
    std::fputs("exporting\n", stdout);
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        // A new name on each pass means every export writes a fresh target beside a fresh
        // temporary.
        rig.prompts.saveAnswers.push_back(std::filesystem::path(folder) / ("Микс " + std::to_string(i)));
        store.exportMix();
        rig.tasks.runAll();
    }
}

TEST(StoreRealFiles, AnExportKilledMidWriteLeavesNoTemporaryAfterTheNextStart) {
    TemporaryFolder out;
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(channel[1], STDOUT_FILENO);
        ::close(channel[0]);
        ::setenv(kExportVariable, out.path().c_str(), 1);
        ::execl("/proc/self/exe", "store_tests", "--gtest_filter=StoreRealFilesChild.ExportsUntilKilled", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(channel[1]);
    std::string said;
    char buffer[256];
    ssize_t n;
    while (said.find("exporting\n") == std::string::npos && (n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    // Killed as soon as the export's hidden temporary is seen beside its target.
    std::vector<std::string> seen;
    int status = 0;
    bool ended = false;
    // Polls every 200 microseconds until a temporary appears or the child has ended on its own.
    while (seen.empty() && !ended) {
        seen = temporaries(out.path());
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The child is killed only if it is still running; one that already ended was reaped by the
    // WNOHANG wait.
    if (!ended) {
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_NE(said.find("exporting\n"), std::string::npos) << said;
    ASSERT_EQ(seen.size(), 1u) << "no export was caught while it was written";
    // The kill leaves the temporary exactly as it was seen, so nothing else removed it.
    EXPECT_EQ(temporaries(out.path()), seen);

    // The next start removes it, wherever it was, and the record keeps nothing.
    RealServices rig;
    // Constructing the store alone is enough to clean up what the killed export left.
    StudioStore store(rig.services());
    EXPECT_EQ(temporaries(out.path()), std::vector<std::string>{});
    // The data folder's Temporaries record of pending files must be empty too.
    EXPECT_EQ(folderEntries(AppPaths::dataFolder() / "Temporaries"), std::vector<std::string>{});
}
