// Document commands and export defaults: dialogs scripted, work run by hand, files in a temporary
// folder, the written audio checked with ffprobe.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

#include "StoreTestSupport.h"
#include "model/Localization.h"
#include "model/ProjectIO.h"
#include "model/SplitMix64.h"
#include "processing/AudioIO.h"
#include "support/TestTools.h"

using namespace tessoral;
using namespace tessoral::test;

namespace {

using StoreDocuments = StoreTest;
using StoreExportDefaults = StoreTest;

// A project of `clips` one-frame clips spread over `rows` rows, and `extraRows` empty rows.
Session projectWith(int clips, int rows, int extraRows = 0) {
    // Lanes are built before any clip so that each clip can take the id of a lane that already
    // exists; the session ends up with rows + extraRows lanes.
    Session s;
    for (int r = 0; r < rows + extraRows; ++r) {
        Lane lane;
        // Lane names are numbered from 1, so projectWith(0, 1, 29) names its lanes from "Дорожка
        // 1" up to "Дорожка 30".
        lane.name = "Дорожка " + std::to_string(r + 1);
        s.lanes.push_back(lane);
    }
    // Clip c goes on lane c % rows, which deals the clips round the first `rows` lanes and leaves
    // the extra lanes empty. For example, projectWith(3, 2) puts clips 0 and 2 on the first lane
    // and clip 1 on the second. A call with clips above zero needs rows above zero.
    for (int c = 0; c < clips; ++c) {
        // Each clip is one frame long and named after its index, so the clips differ by name and
        // id only.
        Track t = clip("К" + std::to_string(c), 1);
        t.laneID = s.lanes[c % rows].id;
        s.tracks.push_back(t);
    }
    // Only lanes and tracks are filled in; every other session field keeps its default.
    return s;
}

}  // namespace

// ---- export defaults ----

TEST_F(StoreExportDefaults, EmptySettingsGiveTheBuiltInValuesAndRepairTheLoudnessKey) {
    // With nothing stored, the getters give the built-in values: 24-bit WAV at 48 kHz, with
    // normalization, peak loudness and dither on.
    EXPECT_EQ(store->exportFormat(), ExportFormat::wav24);
    EXPECT_EQ(store->exportSampleRate(), ExportSampleRate::hz48000);
    EXPECT_TRUE(store->exportNormalize());
    EXPECT_EQ(store->exportLoudness(), LoudnessTarget::peak);
    EXPECT_TRUE(store->exportDither());
    // Loading writes back the loudness key alone; the format key is still absent afterwards, so no
    // other default is written on load.
    EXPECT_EQ(fx.defaults.string("export.default.loudness"), "peak");
    EXPECT_FALSE(fx.defaults.contains("export.default.format"));
}

TEST_F(StoreExportDefaults, StoredValuesLoadAndUnknownOnesLeaveTheCurrentValue) {
    // With normalization stored as off and no loudness key, the repaired loudness is none rather
    // than peak, and "none" is what gets written back.
    fx.defaults.set("export.default.normalize", false);
    fx.defaults.remove("export.default.loudness");
    restart();
    EXPECT_EQ(store->exportLoudness(), LoudnessTarget::none);
    EXPECT_EQ(fx.defaults.string("export.default.loudness"), "none");

    // A valid loudness and dither flag load, while an unknown format string and an unsupported
    // rate leave wav24 and 48000 in place (checked below).
    fx.defaults.set("export.default.loudness", std::string("podcast"));
    fx.defaults.set("export.default.format", std::string("mp3"));
    fx.defaults.set("export.default.samplerate", 22050LL);
    fx.defaults.set("export.default.dither", false);
    restart();
    EXPECT_FALSE(store->exportNormalize());
    EXPECT_EQ(store->exportLoudness(), LoudnessTarget::podcast);
    EXPECT_EQ(store->exportFormat(), ExportFormat::wav24);
    EXPECT_EQ(store->exportSampleRate(), ExportSampleRate::hz48000);
    EXPECT_FALSE(store->exportDither());

    // Saving writes the values in use over what is stored, so the unknown format and rate are
    // replaced with wav24 and 48000.
    store->saveExportDefaults();
    EXPECT_EQ(fx.defaults.boolean("export.default.normalize"), true);
    EXPECT_EQ(fx.defaults.integer("export.default.samplerate"), 48000);
    EXPECT_EQ(fx.defaults.string("export.default.format"), "wav24");
}

// Settings are reloaded only when the sheet goes from closed to open; opening it while it is
// already open keeps the values read earlier.
TEST_F(StoreExportDefaults, OpeningTheSheetReloadsWhatTheSettingsWindowChanged) {
    store->setShowExport(true);
    fx.defaults.set("export.default.format", std::string("aac128"));
    fx.defaults.set("export.default.samplerate", 96000LL);
    store->setShowExport(true);  // already open: nothing reloads
    EXPECT_EQ(store->exportFormat(), ExportFormat::wav24);
    // Closing and opening again picks up the format and rate that were written while the sheet was
    // open.
    store->setShowExport(false);
    store->setShowExport(true);
    EXPECT_EQ(store->exportFormat(), ExportFormat::aac128);
    // AAC at 96 kHz is kept as chosen; the pipeline writes 48 kHz.
    EXPECT_EQ(store->exportSampleRate(), ExportSampleRate::hz96000);
    EXPECT_EQ(store->exportOptions().effectiveSampleRate(), ExportSampleRate::hz48000);
}

// ---- the unsaved-changes question ----

TEST_F(StoreDocuments, AllowDiscardAnswersSaveCancelAndDontSave) {
    // Clean: no question.
    EXPECT_TRUE(store->allowDiscard());
    // A clean project is allowed to go without any alert being shown.
    EXPECT_TRUE(fx.prompts.alerts.empty());

    // The edit makes the project dirty, so the next allowDiscard() asks.
    edit();
    // Recovery files to be discarded.
    std::filesystem::create_directories(*fx.dataFolder);
    // Placeholder recovery files are written so the test can see which answers remove them; the
    // data folder has to exist first.
    std::ofstream(*store->recoveryURL()) << "x";
    std::ofstream(*store->recoveryMetaURL()) << "x";

    fx.prompts.alertAnswers.push_back(1);  // "Отмена"
    // Cancel refuses the discard and leaves the recovery copy on disk.
    EXPECT_FALSE(store->allowDiscard());
    EXPECT_TRUE(std::filesystem::exists(*store->recoveryURL()));
    // The alert gives the question, the project title and three buttons; each queued answer is an
    // index into this list.
    const AlertRequest& alert = fx.prompts.alerts.back();
    EXPECT_EQ(alert.message, "Сохранить изменения в проекте?");
    EXPECT_EQ(alert.informative, "Новый проект");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Сохранить", "Отмена", "Не сохранять"}));

    fx.prompts.alertAnswers.push_back(std::nullopt);  // dismissed
    // A dismissed alert, with no button chosen, refuses the discard just as Cancel does.
    EXPECT_FALSE(store->allowDiscard());

    fx.prompts.alertAnswers.push_back(0);  // "Сохранить", then the save chooser is cancelled
    // No save answer is queued, so the save chooser comes back cancelled and the project stays
    // dirty.
    EXPECT_FALSE(store->allowDiscard());
    EXPECT_TRUE(store->dirty());

    fx.prompts.alertAnswers.push_back(0);  // "Сохранить" into a file
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Сохранённый");
    // With a path queued, the save succeeds: the project extension is added to the chosen name,
    // the dirty flag clears and the recovery copy is removed.
    EXPECT_TRUE(store->allowDiscard());
    EXPECT_FALSE(store->dirty());
    EXPECT_TRUE(std::filesystem::exists(fx.home.path() / "Сохранённый.tessoral"));
    EXPECT_FALSE(std::filesystem::exists(*store->recoveryURL()));

    edit("Ещё");
    std::ofstream(*store->recoveryURL()) << "x";
    fx.prompts.alertAnswers.push_back(2);  // "Не сохранять"
    // "Don't save" allows the discard and still deletes the recovery copy.
    EXPECT_TRUE(store->allowDiscard());
    EXPECT_FALSE(std::filesystem::exists(*store->recoveryURL()));

    // Busy or recording: refused without asking.
    const auto asked = fx.prompts.alerts.size();
    // While busy, and later while recording, the discard is refused before any alert; the alert
    // count matching `asked` shows this.
    store->setBusy(true);
    EXPECT_FALSE(store->allowDiscard());
    store->setBusy(false);
    startRecording(0.0);
    EXPECT_FALSE(store->allowDiscard());
    EXPECT_EQ(fx.prompts.alerts.size(), asked);
}

// ---- save ----

TEST_F(StoreDocuments, SaveWritesInPlaceAndSaveAsAlwaysAsks) {
    edit();
    // The project has no file yet, so even a plain save shows the chooser, proposing the title
    // plus the project extension.
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Проект");
    EXPECT_TRUE(store->saveProject(false));
    ASSERT_EQ(fx.prompts.saves.size(), 1u);
    EXPECT_EQ(fx.prompts.saves[0].title, "Сохранить проект");
    EXPECT_EQ(fx.prompts.saves[0].proposedName, "Новый проект.tessoral");
    const auto file = fx.home.path() / "Проект.tessoral";
    EXPECT_EQ(store->projectURL(), file);
    EXPECT_EQ(store->status(), "Проект сохранён");
    // The saved file becomes the only recent document.
    EXPECT_EQ(fx.shell.recent, std::vector<std::filesystem::path>{file});
    // Comparing encodings checks that the file holds exactly the session in memory.
    EXPECT_EQ(ProjectIO::encode(ProjectIO::load(file)), ProjectIO::encode(store->session()));

    edit("Ещё");
    // Now that the project has a file, a plain save writes it in place, and the chooser count
    // stays at one.
    EXPECT_TRUE(store->saveProject(false));  // in place, no chooser
    EXPECT_EQ(fx.prompts.saves.size(), 1u);
    // After two edits the file holds two tracks, so the in-place write replaced the earlier
    // contents.
    EXPECT_EQ(ProjectIO::load(file).tracks.size(), 2u);

    edit("Третья");
    // Save As always shows the chooser, proposing the current file's name. No answer is queued, so
    // it is cancelled and the project stays dirty.
    EXPECT_FALSE(store->saveProject(true));  // save as, cancelled
    EXPECT_EQ(fx.prompts.saves.size(), 2u);
    EXPECT_EQ(fx.prompts.saves[1].proposedName, "Проект.tessoral");
    EXPECT_TRUE(store->dirty());

    // A write that fails keeps the file and the dirty state.
    fx.prompts.saveAnswers.push_back(fx.home.path() / "нет такой папки" / "Проект");
    // The chosen folder does not exist, so the write fails. The error is set, and the project
    // keeps its old file and its dirty flag.
    EXPECT_FALSE(store->saveProject(true));
    EXPECT_TRUE(store->error());
    EXPECT_EQ(store->projectURL(), file);
    EXPECT_TRUE(store->dirty());
}

// ---- new and open ----

TEST_F(StoreDocuments, NewProjectEmptiesEverything) {
    edit();
    // Zoom and cursor are moved away from their defaults so that their reset can be seen.
    store->setZoom(4.0);
    store->setCursor(0.05);
    // This answers "Don't save" to the question raised by the dirty project.
    fx.prompts.alertAnswers.push_back(2);
    store->newProject();
    EXPECT_TRUE(store->session().tracks.empty());
    EXPECT_FALSE(store->dirty());
    // A new project also starts with an empty undo history.
    EXPECT_TRUE(store->undoNames().empty());
    EXPECT_EQ(store->zoom(), 1.0);
    EXPECT_EQ(store->cursor(), 0.0);
    EXPECT_EQ(store->status(), "Новый проект");
}

TEST_F(StoreDocuments, NewProjectAndOpenDiscardTheRecoveryCopy) {
    // A clean project, so the unsaved-changes question discards nothing itself.
    const auto leaveCopy = [this] {
        std::filesystem::create_directories(*fx.dataFolder);
        std::ofstream(*store->recoveryURL()) << "copy";
        std::ofstream(*store->recoveryMetaURL()) << "meta";
    };
    const auto copyLeft = [this] {
        return std::filesystem::exists(*store->recoveryURL()) || std::filesystem::exists(*store->recoveryMetaURL());
    };

    leaveCopy();
    // The project is clean, so newProject asks nothing and removes the copy itself.
    store->newProject();
    EXPECT_TRUE(fx.prompts.alerts.empty());
    EXPECT_FALSE(copyLeft());
    // The next change is autosaved again within the minute.
    edit();
    // Sixty seconds on the scheduler, then running the queued tasks, lets autosave write a
    // recovery file for the new change.
    fx.scheduler.advanceBy(60);
    fx.tasks.runAll();
    EXPECT_TRUE(std::filesystem::exists(*store->recoveryURL()));

    const auto project = fx.home.path() / "Сессия.tessoral";
    // The project to open is written straight to disk. The open project is saved first, so opening
    // asks nothing.
    ProjectIO::save(projectWith(2, 1), project);
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Черновик");
    ASSERT_TRUE(store->saveProject(false));
    leaveCopy();
    // Opening runs as a task, and the copy is removed only once that task has loaded the project.
    store->open({project});
    EXPECT_TRUE(copyLeft());  // not before the project has loaded
    fx.tasks.runAll();
    EXPECT_EQ(store->status(), "Проект открыт");
    EXPECT_FALSE(copyLeft());

    // A project that cannot be read changes nothing, the copy included.
    leaveCopy();
    const auto bad = fx.home.path() / "Битый.tessoral";
    // Bytes that are not a project make the open fail, and both recovery files stay.
    std::ofstream(bad, std::ios::binary) << "not a project";
    store->open({bad});
    fx.tasks.runAll();
    EXPECT_EQ(store->status(), "Не удалось открыть проект");
    EXPECT_TRUE(std::filesystem::exists(*store->recoveryURL()));
    EXPECT_TRUE(std::filesystem::exists(*store->recoveryMetaURL()));
}

TEST_F(StoreDocuments, AProjectAmongAudioFilesOpensAloneWhateverItsCase) {
    Session saved = projectWith(3, 2);
    // The upper-case extension is still recognised as a project.
    const auto project = fx.home.path() / "Сессия.TESSORAL";
    ProjectIO::save(saved, project);
    const auto wav = audioFile("звук.wav");
    edit();
    store->setCursor(0.05);
    store->setZoom(3.0);
    // This answers "Don't save" for the edited project.
    fx.prompts.alertAnswers.push_back(2);

    // The project comes second among three audio files. It opens on its own and the WAV files are
    // not imported, as the session comparison below shows.
    store->open({wav, project, audioFile("ещё.wav")});
    // Busy and the status line are set at once; the load itself waits for the task runner.
    EXPECT_TRUE(store->busy());
    EXPECT_EQ(store->status(), "Открытие проекта…");
    fx.tasks.runAll();
    EXPECT_FALSE(store->busy());
    EXPECT_EQ(ProjectIO::encode(store->session()), ProjectIO::encode(ProjectIO::load(project)));
    EXPECT_EQ(store->projectURL(), project);
    EXPECT_EQ(store->title(), "Сессия");
    EXPECT_FALSE(store->dirty());
    EXPECT_TRUE(store->undoNames().empty());
    // After loading, the first clip is selected and cursor and zoom return to their defaults.
    EXPECT_EQ(store->selectedID(), store->session().tracks[0].id);
    EXPECT_EQ(store->cursor(), 0.0);
    EXPECT_EQ(store->zoom(), 1.0);
    EXPECT_EQ(store->status(), "Проект открыт");
    EXPECT_TRUE(fx.shell.recent.empty());  // only saving notes a recent document
}

TEST_F(StoreDocuments, AnUnreadableProjectKeepsTheOpenOne) {
    // A known session is set, so the failed open can be shown to leave it untouched.
    setClips({clip("A", 4800)});
    const auto before = ProjectIO::encode(store->session());
    const auto bad = fx.home.path() / "Битый.tessoral";
    std::ofstream(bad, std::ios::binary) << "not a project";
    store->open({bad});
    fx.tasks.runAll();
    EXPECT_FALSE(store->busy());
    EXPECT_EQ(store->status(), "Не удалось открыть проект");
    // The error gives the file name and the decoder's reason; the session and the missing project
    // URL stay as they were.
    EXPECT_EQ(store->error(), "Файл «Битый.tessoral» не открыт: Неподдерживаемый или повреждённый проект.");
    EXPECT_EQ(ProjectIO::encode(store->session()), before);
    EXPECT_FALSE(store->projectURL());

    // A file that cannot be read at all is named once; in English as well.
    const auto folder = fx.home.path() / "Папка.tessoral";
    // A folder carrying the project extension fails at the read itself, and the message uses the
    // system text for EISDIR.
    std::filesystem::create_directory(folder);
    store->open({folder});
    fx.tasks.runAll();
    EXPECT_EQ(store->error(), L("Не удалось прочитать файл «{0}»: {1}", "Папка.tessoral", std::strerror(EISDIR)));
    // The English table is loaded from the resources folder, so the same failure gives the English
    // message.
    Localization::use(AppLanguage::english,
                      Localization::table(AppLanguage::english, TESSORAL_SOURCE_DIR "/resources/Localization"));
    store->open({bad});
    fx.tasks.runAll();
    // Russian is restored before the check so that later tests run in Russian; the error was
    // already set while English was active.
    Localization::use(AppLanguage::russian, {});
    EXPECT_EQ(store->error(), "The file “Битый.tessoral” was not opened: Unsupported or damaged project.");
}

// ---- import ----

TEST_F(StoreDocuments, ImportAddsOneRowPerFileAsOneStep) {
    // With five clips on five rows, the import adds rows six and seven.
    store->setSession(projectWith(5, 5));
    const auto a = audioFile("Голос.wav", 9600);
    // Only the last extension is dropped, so the clip is named "Музыка.flac".
    const auto b = audioFile("Музыка.flac.wav", 4800);
    store->open({a, b});
    EXPECT_EQ(store->status(), "Импорт аудио…");
    fx.tasks.runAll();
    const Session& s = store->session();
    ASSERT_EQ(s.tracks.size(), 7u);
    ASSERT_EQ(s.lanes.size(), 7u);
    EXPECT_EQ(s.tracks[5].name, "Голос");
    EXPECT_EQ(s.tracks[6].name, "Музыка.flac");
    // Colours follow the index of the new rows, 5 and 6.
    EXPECT_EQ(s.tracks[5].color, 5);
    EXPECT_EQ(s.tracks[6].color, 6);
    EXPECT_EQ(s.tracks[5].frames(), 9600);
    EXPECT_EQ(s.lanes[6].name, "Музыка.flac");
    // The selection moves to the first imported clip and its lane.
    EXPECT_EQ(store->selectedID(), s.tracks[5].id);
    EXPECT_EQ(store->selectedLaneID(), s.lanes[5].id);
    // Both files are undone as one step.
    EXPECT_EQ(store->undoNames(), std::vector<std::string>{"Импорт аудио"});
    EXPECT_EQ(store->status(), "Добавлено дорожек: 2");
    // A float file's samples that are not numbers (NaN, an infinity) import as silence, and the status says so.
    const float samples[4] = {0.5f, std::nanf(""), INFINITY, -0.5f};  // two stereo frames
    // A string built from a char pointer alone would stop at the first NUL, so the header is given
    // with an explicit length of 44. The raw bytes of `samples` follow it.
    std::ofstream(fx.home.path() / "nan.wav", std::ios::binary)
        << std::string("RIFF\x34\0\0\0WAVEfmt \x10\0\0\0\x03\0\x02\0\x80\xBB\0\0\0\xDC\x05\0\x08\0\x20\0data\x10\0\0\0", 44)
        << std::string(reinterpret_cast<const char*>(samples), sizeof samples);
    store->open({fx.home.path() / "nan.wav"});
    fx.tasks.runAll();
    EXPECT_EQ(store->status(), "Добавлено дорожек: 1. Сэмплы, не являющиеся числами, заменены тишиной: 2");
    const Track& added = store->session().tracks.back();
    // The frames interleave as (0.5, NaN) and (infinity, −0.5). The left channel reads 0.5 then 0,
    // the right channel 0 then −0.5, and the status counts 2 replaced samples.
    EXPECT_EQ(std::vector<float>(added.audio.left.begin(), added.audio.left.end()), (std::vector<float>{0.5f, 0.0f}));
    EXPECT_EQ(std::vector<float>(added.audio.right.begin(), added.audio.right.end()), (std::vector<float>{0.0f, -0.5f}));
    // A copy cut short imports its whole frames, and the status says that it ends early.
    std::ofstream(fx.home.path() / "cut.wav", std::ios::binary)
        << std::string("RIFF\x34\0\0\0WAVEfmt \x10\0\0\0\x03\0\x02\0\x80\xBB\0\0\0\xDC\x05\0\x08\0\x20\0data\x18\0\0\0", 44) << std::string(20, '\0');
    // The file still imports as one row, and the status adds a note that it ends earlier than it
    // says.
    store->open({fx.home.path() / "cut.wav"});
    fx.tasks.runAll();
    EXPECT_EQ(store->status(), "Добавлено дорожек: 1. Файл «cut.wav» обрывается раньше, чем указано в нём");
    // An import given up (a confirmed quit) stops reading its file: nothing of it is read.
    store->open({a});
    // The import is abandoned before its task runs, so the read finds it abandoned and reads zero
    // bytes.
    store->abandonImport();
    fx.tasks.runAll();
    EXPECT_EQ(AudioIO::lastBytesRead(), 0);
}

TEST_F(StoreDocuments, ImportRefusalsNameTheRowLimit) {
    const auto files = std::vector<std::filesystem::path>{audioFile("1.wav"), audioFile("2.wav"), audioFile("3.wav")};
    // Both sessions are refused with the same row-limit message: one has 30 rows to which three
    // files would be added, the other holds 254 clips.
    for (const Session& full : {projectWith(0, 1, 29) /* 30 rows */, projectWith(254, 5)}) {
        store->setSession(full);
        // The error is cleared on each pass, so each check sees only that pass's refusal.
        store->setError(std::nullopt);
        store->open(files);
        fx.tasks.runAll();
        EXPECT_EQ(store->error(), "Можно добавить до 32 дорожек.");
        EXPECT_EQ(store->status(), "Импорт не выполнен");
        EXPECT_EQ(store->session().tracks.size(), full.tracks.size());
        EXPECT_TRUE(store->undoNames().empty());
        // A refusal adds no tracks and no undo step, and clears busy.
        EXPECT_FALSE(store->busy());
    }

    // Among several files, the one refused is named, with its reason in the interface language:
    // a pipe, an empty ".wav", a folder.
    store->setSession(projectWith(0, 1));
    const auto pipe = fx.home.path() / "поток.wav";
    // mkfifo makes a named pipe at that path, which the import must refuse as not a regular file.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto empty = fx.home.path() / "пустой.wav";
    std::ofstream(empty).close();
    const auto folder = fx.home.path() / "папка.wav";
    std::filesystem::create_directory(folder);
    const auto noise = fx.home.path() / "шум.flac";  // random bytes: a container guessed from the name, with no stream
    std::string bytes(65536, '\0');
    // SplitMix64 seeded with 7 gives the same bytes on every run; the lambda is mutable so that
    // the generator state advances.
    std::generate(bytes.begin(), bytes.end(), [rng = SplitMix64(7)]() mutable { return static_cast<char>(rng.next()); });
    std::ofstream(noise, std::ios::binary) << bytes;
    const std::pair<std::filesystem::path, std::string> refused[] = {
        {pipe, L("Не удалось открыть аудиофайл: {0}", L("это не обычный файл, а канал или устройство"))},
        {empty, L("Не удалось открыть аудиофайл: {0}", L("файл повреждён или не является аудиофайлом"))},
        {folder, L("Не удалось открыть аудиофайл: {0}", L("это папка"))},
        {noise, L("Не удалось открыть аудиофайл: {0}", L("файл повреждён или не является аудиофайлом"))}};
    // Each refused file is paired with a good one. The whole import is refused, so no track is
    // added, and the error names only the refused file.
    for (const auto& [file, reason] : refused) {
        store->setError(std::nullopt);
        store->open({audioFile("хороший.wav"), file});
        fx.tasks.runAll();
        EXPECT_EQ(store->error(), L("Файл «{0}» не импортирован: {1}", file.filename().string(), reason));
        EXPECT_EQ(store->status(), "Импорт не выполнен");
        EXPECT_EQ(store->session().tracks.size(), 0u);
    }
}

TEST_F(StoreDocuments, ImportOverTheAudioBudgetRefusesEveryFile) {
    // 50,280,000 frames counted (their samples shared) leave room for 51,648 frames: the first
    // file fits, the second does not, and neither is added.
    Session s;
    // b and c share a's samples but are counted in full: 23,040,000 × 2 + 4,200,000 = 50,280,000
    // frames. The limit of 384 MiB at eight bytes a stereo float frame is 50,331,648 frames,
    // leaving 51,648.
    Track a = clip("A", 23'040'000);
    Track b = a;
    b.id = Uuid::random();
    Track c = a;
    c.id = Uuid::random();
    c.audio = a.audio.slice({0, 4'200'000});
    s.tracks = {a, b, c};
    store->setSession(s);
    store->open({audioFile("мал.wav", 480), audioFile("велик.wav", 96000)});
    fx.tasks.runAll();
    EXPECT_EQ(store->error(),
              "Превышен лимит проекта: 384 МБ декодированного звука. Используйте более короткие записи.");
    // The session keeps its three clips; the file that fits is not added either.
    EXPECT_EQ(store->session().tracks.size(), 3u);
}

// ---- export ----

TEST_F(StoreDocuments, ExportWritesTheMixAndRevealsIt) {
    // No clips: nothing at all.
    store->exportMix();
    // With no clips, no chooser is shown.
    EXPECT_TRUE(fx.prompts.saves.empty());

    setClips({clip("A", 48000)});
    // The sheet is open here, and starting the export closes it (checked below).
    store->setShowExport(true);
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Микс");
    store->exportMix();
    ASSERT_EQ(fx.prompts.saves.size(), 1u);
    EXPECT_EQ(fx.prompts.saves[0].title, "Экспорт микса");
    // The proposed name is the project title plus the extension of the chosen format.
    EXPECT_EQ(fx.prompts.saves[0].proposedName, "Новый проект.wav");
    EXPECT_FALSE(store->showExport());
    EXPECT_EQ(store->status(), "Экспорт…");
    // Starting an export writes the current choices to the settings.
    EXPECT_EQ(fx.defaults.string("export.default.format"), "wav24");
    fx.tasks.runAll();
    EXPECT_FALSE(store->busy());

    const auto file = fx.home.path() / "Микс.wav";
    // pcm_s24le is 24-bit little-endian PCM, matching wav24; 48,000 frames at 48 kHz is the
    // one-second clip.
    EXPECT_EQ(ffprobe(file, "codec_name"), "pcm_s24le");
    EXPECT_EQ(ffprobe(file, "sample_rate"), "48000");
    EXPECT_EQ(ffprobe(file, "channels"), "2");
    EXPECT_EQ(ffprobe(file, "duration_ts"), "48000");
    // The finished status names the file and includes a true-peak reading in dBTP.
    EXPECT_EQ(store->status().rfind("Экспорт готов: Микс.wav · ", 0), 0u) << store->status();
    EXPECT_NE(store->status().find(" dBTP"), std::string::npos);
    EXPECT_EQ(fx.shell.revealed, (std::vector<std::vector<std::filesystem::path>>{{file}}));

    // A cancelled chooser changes nothing.
    store->setShowExport(true);
    // No answer is queued, so the chooser is cancelled: the sheet stays open and no task is
    // queued.
    store->exportMix();
    EXPECT_TRUE(store->showExport());
    EXPECT_EQ(fx.tasks.pending(), 0u);
}

TEST_F(StoreDocuments, ExportOfTheTimeSelectionOnly) {
    setClips({clip("A", 480000), clip("B", 240000, 2.0)});
    // The selection is 3.25 − 1.5 = 1.75 s, which at 48 kHz is 84,000 frames.
    store->setSelection(TimeRange{1.5, 3.25});
    store->setExportSelection(true);
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Фрагмент");
    store->exportMix();
    fx.tasks.runAll();
    EXPECT_EQ(ffprobe(fx.home.path() / "Фрагмент.wav", "duration_ts"), "84000");  // 1.75 s

    // Switched off, the same selection exports the whole mix.
    store->setExportSelection(false);
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Весь");
    store->exportMix();
    fx.tasks.runAll();
    // The whole mix is as long as clip A's 480,000 frames.
    EXPECT_EQ(ffprobe(fx.home.path() / "Весь.wav", "duration_ts"), "480000");

    // On, but without a time selection: the whole mix as well.
    store->setExportSelection(true);
    store->setSelection(std::nullopt);
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Без выделения");
    store->exportMix();
    fx.tasks.runAll();
    EXPECT_EQ(ffprobe(fx.home.path() / "Без выделения.wav", "duration_ts"), "480000");
}

TEST_F(StoreDocuments, ARevealNothingCanShowSaysWhereTheFilesAre) {
    const auto a = fx.home.path() / "Папка" / "Микс.wav";
    const auto b = fx.home.path() / "Папка" / "Второй.wav";
    // A desktop that shows it: the line stays as it is.
    store->setStatus("Экспорт готов: Микс.wav");
    // settle() runs the shell's reply, and a reveal that succeeds leaves the status as it is.
    store->revealFiles({a});
    fx.settle();
    EXPECT_EQ(store->status(), "Экспорт готов: Микс.wav");

    // One that cannot, its answer coming late: a failure whose line was replaced meanwhile is not
    // said over the new one.
    fx.shell.failing = fx.shell.later = true;
    store->revealFiles({a});
    // The status changes before the failure arrives, so the failure is not added to it.
    store->setStatus("Пауза");
    fx.shell.runPending();
    EXPECT_EQ(store->status(), "Пауза");
    // The next is said after the line it follows, which stays whole (several files: their folder),
    // once a run.
    store->setStatus("Экспорт готов: Микс.wav · −16.0 LUFS");
    // Both files are in one folder, and the failure added after the intact status names that
    // folder.
    store->revealFiles({a, b});
    EXPECT_EQ(store->status(), "Экспорт готов: Микс.wav · −16.0 LUFS");
    fx.shell.runPending();
    EXPECT_EQ(store->status(), "Экспорт готов: Микс.wav · −16.0 LUFS. " +
                                   L("Не удалось показать файлы в файловом менеджере: {0}", a.parent_path().string()));
    store->setStatus("Экспорт готов: Микс.wav");
    // A second failure in the same run adds nothing.
    store->revealFiles({a});
    fx.shell.runPending();
    EXPECT_EQ(store->status(), "Экспорт готов: Микс.wav");
    // One that comes after the store is gone is dropped.
    store->revealFiles({a});
    store.reset();
    fx.shell.runPending();
    // The shell records all five reveal requests, including failed ones and the one whose reply
    // came after the store was gone.
    EXPECT_EQ(fx.shell.revealed.size(), 5u);
}

TEST_F(StoreDocuments, ExportOfTheSelectedRowAndOfNothingInTheWaveformMode) {
    setClips({clip("A", 48000), clip("B", 96000)});
    store->setSelectedID(store->session().tracks[0].id);
    store->setExportSelectedTrack(true);
    // Only the selected row, holding clip A, goes into the export, giving 48,000 frames.
    EXPECT_EQ(store->isolatedExportSession().tracks.size(), 1u);  // the selected row, clip A
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Дорожка");
    store->exportMix();
    fx.tasks.runAll();
    EXPECT_EQ(ffprobe(fx.home.path() / "Дорожка.wav", "duration_ts"), "48000");

    // Waveform mode with nothing selected: an empty session, whose mix fails.
    store->setSelectedID(std::nullopt);
    store->setSelectedLaneID(std::nullopt);
    // In waveform mode with no clip or lane selected, the session to export is empty; its mix
    // fails, the status shows an export error and busy clears.
    store->setEditorMode(EditorMode::waveform);
    fx.prompts.saveAnswers.push_back(fx.home.path() / "Пусто");
    store->exportMix();
    fx.tasks.runAll();
    EXPECT_EQ(store->status(), "Ошибка экспорта");
    EXPECT_TRUE(store->error());
    EXPECT_FALSE(store->busy());
}

// ---- demo ----

TEST_F(StoreDocuments, DemoProjectIsSynthesisedAsThreeRows) {
    // The demo is synthesised in a task, so only the status changes until the tasks run.
    store->loadDemo();
    EXPECT_EQ(store->status(), "Подготовка демо…");
    fx.tasks.runAll();
    const Session& s = store->session();
    ASSERT_EQ(s.tracks.size(), 3u);
    ASSERT_EQ(s.lanes.size(), 3u);
    EXPECT_EQ(s.tracks[0].name, "Мелодия");
    EXPECT_EQ(s.tracks[1].name, "Бас");
    EXPECT_EQ(s.tracks[2].name, "Ритм");
    for (int i = 0; i < 3; ++i) {
        // 576,000 frames is 12 s at 48 kHz, the rate implied by the 0.75 s period being 36,000
        // frames.
        EXPECT_EQ(s.tracks[i].frames(), 576000);
        EXPECT_EQ(s.tracks[i].color, i);
    }
    const AudioData& melody = s.tracks[0].audio;
    bool exact = true;
    // Every right sample must equal the left one times 0.88 exactly, not just approximately.
    for (std::int64_t n = 0; n < melody.frames(); ++n) exact = exact && melody.right[n] == melody.left[n] * 0.88f;
    EXPECT_TRUE(exact);
    // The bass fades in over the first quarter second; the rhythm repeats every 0.75 s.
    const AudioData& bass = s.tracks[1].audio;
    EXPECT_EQ(bass.left[0], 0.0f);
    const AudioData& rhythm = s.tracks[2].audio;
    // 36,000 frames is the 0.75 s rhythm period at 48 kHz.
    EXPECT_NEAR(rhythm.left[100], rhythm.left[100 + 36000], 1e-4);
    EXPECT_EQ(store->selectedID(), s.tracks[0].id);
    EXPECT_EQ(store->selectedLaneID(), s.lanes[0].id);
    // The demo counts as one unsaved change: it is dirty, has no file and no undo step, and the
    // edit counter is 1.
    EXPECT_TRUE(store->dirty());
    EXPECT_FALSE(store->projectURL());
    EXPECT_TRUE(store->undoNames().empty());
    EXPECT_EQ(store->status(), "Демо-проект");
    EXPECT_EQ(store->editCounter(), 1);
}
