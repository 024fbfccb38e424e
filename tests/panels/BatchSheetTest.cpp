/*
 * Exercises the batch processing sheet over a test workspace store. Each test builds a
 * BatchProcessSheet, feeds it files through queued prompt answers or straight through its
 * controller, and starts a run. It then drains the queued work, or lets real threads do it, and
 * checks the controller's report, the widgets that show that report, the store's status line and
 * the files the shell was asked to reveal. Real audio is made by running the ffmpeg program and is
 * checked with ffprobe and a loudness measure. Other inputs are one-byte files that cannot be
 * decoded. BatchRuns counts live runs across sheets, so several tests check that it returns to
 * zero.
 */
#include <QAccessible>
#include <QCloseEvent>
#include <QComboBox>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "model/EffectPreset.h"
#include "panels/BatchSheet.h"
#include "panels/PanelSupport.h"
#include "panels/WorkspaceTestSupport.h"
#include "support/views/Contrast.h"
#include "support/TestTools.h"
#include "widgets/FocusMark.h"
#include "widgets/Palette.h"
#include "widgets/ReturnKey.h"
#include "support/store/EventLoop.h"

namespace tessoral {
namespace {

namespace fs = std::filesystem;
using test::pump;
using test::qs;

// A sine file written by the ffmpeg program.
fs::path sineFile(const fs::path& folder, const std::string& name, int rate, int channels, const char* codec,
                  double seconds, double hz = 1000.0) {
    // The output lands in the given folder under the given name; "-y" overwrites a file left from
    // an earlier call. The frequency is cut to an int, so 1000.0 becomes "1000", and the seconds
    // go through std::to_string, so 1.25 becomes "1.250000".
    const fs::path file = folder / name;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=" + std::to_string(int(hz)) +
                            ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                            "' -ac " + std::to_string(channels) + " -c:a " + codec + " '" + file.string() + "'";
    // A failed command records a test failure but the path is still returned, so the caller goes
    // on with a file that may be missing.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return file;
}

// Every test starts with one lane holding one clip whose rack is a single telephone slot, and that
// clip is selected, so the sheet's default source chain has exactly one effect.
struct BatchTest : ::testing::Test {
    test::WorkspaceStore ws;
    StudioStore& store = *ws.store;
    test::TemporaryFolder files;
    Uuid clip;
    BatchTest() {
        const Uuid lane = ws.addLane("A");
        clip = ws.addClip("c", lane, 0.0);
        // The clip's rack is replaced through the store, so the change is recorded as a named edit
        // rather than written directly.
        store.changeTrack(Uuid(clip), "rack", [](Track& t) { t.rack = {EffectSlot(EffectPreset::telephone)}; });
        // The selection is what makes this clip's chain the sheet's current-chain source;
        // StartNeedsSomethingToDo clears it to get an empty chain.
        store.setSelectedID(clip);
    }
    // Three silent-but-present inputs and an output folder.
    std::vector<fs::path> someInputs(int n) {
        std::vector<fs::path> out;
        for (int i = 0; i < n; ++i) {
            // Files are named in0.wav, in1.wav and so on; calling twice in one test writes over
            // the same names.
            const fs::path f = files.path() / ("in" + std::to_string(i) + ".wav");
            // The temporary stream is flushed and closed at the end of the statement, so the file
            // exists before it is pushed. Its single byte is no audio, which is why every run on
            // these inputs ends in failures.
            std::ofstream(f) << "x";
            out.push_back(f);
        }
        return out;
    }
};

// Five inputs go through the clip's chain into FLAC: three good sines at different rates, channel
// counts and bit depths, one file that is no audio, and one cut short.
TEST_F(BatchTest, RealFilesThroughTheClipsChainIntoFlac) {
    const fs::path in = files.path() / "in";
    const fs::path out = files.path() / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    const std::vector<fs::path> inputs{
        sineFile(in, "mono44.wav", 44100, 1, "pcm_s16le", 2.0),
        sineFile(in, "stereo48.wav", 48000, 2, "pcm_s16le", 1.5),
        sineFile(in, "stereo96.wav", 96000, 2, "pcm_s24le", 1.25),
    };
    const fs::path broken = in / "broken.wav";
    // A RIFF prefix with no real content gives exactly one decode failure in the report.
    std::ofstream(broken) << "RIFF this is no audio at all";
    const fs::path cut = sineFile(in, "cut.wav", 48000, 2, "pcm_s16le", 1.0);
    // Dropping the last 4000 bytes leaves a header that promises more data than the file holds.
    // For 48 kHz stereo 16-bit that is 4000 / 4 = 1000 frames, about 21 ms, so the file is still
    // written but with a warning.
    fs::resize_file(cut, fs::file_size(cut) - 4000);

    // The format is set before the sheet is built, because the sheet takes its starting format
    // from the store, as the picker check below shows.
    store.setExportFormat(ExportFormat::flac);
    BatchProcessSheet sheet(store, nullptr);
    EXPECT_EQ(sheet.formatPicker()->currentText(), qs(title(ExportFormat::flac)));
    EXPECT_EQ(sheet.resultLabel()->text(), qs(L("Результат: «имя (обработано).{0}»", "flac")));
    EXPECT_EQ(sheet.chainLabel()->text(), qs(title(EffectPreset::telephone)));
    EXPECT_EQ(sheet.ratePicker()->currentText(), qs(L("Как у исходного файла")));
    EXPECT_TRUE(sheet.normalizeToggle()->isChecked());

    // One open answer with five paths is consumed by addFiles, and one folder answer by
    // chooseFolder.
    ws.fx.prompts.openAnswers.push_back({inputs[0], inputs[1], inputs[2], broken, cut});
    ws.fx.prompts.folderAnswers.push_back(out);
    sheet.addFiles();
    sheet.chooseFolder();
    ASSERT_EQ(ws.fx.prompts.opens.size(), 1u);
    EXPECT_TRUE(ws.fx.prompts.opens[0].multiple);
    ASSERT_FALSE(ws.fx.prompts.opens[0].filters.empty());
    const auto& ext = ws.fx.prompts.opens[0].filters[0].extensions;
    // The open dialog's first filter must offer wav and must not offer the project extension.
    EXPECT_NE(std::find(ext.begin(), ext.end(), "wav"), ext.end());
    EXPECT_EQ(std::find(ext.begin(), ext.end(), "tessoral"), ext.end());
    EXPECT_EQ(sheet.fileCountLabel()->text(), qs(L("Файлы: {0}", 5)));
    ASSERT_TRUE(sheet.startButton()->isEnabled());

    // The line of an earlier export, and a desktop that cannot show files.
    store.setStatus(L("Экспортировано файлов: {0} в «{1}»", 2, "ranges"));
    // With the shell failing, the reveal is still requested (see revealed below), and a
    // could-not-show note is added to the status.
    ws.fx.shell.failing = true;
    sheet.startButton()->click();
    EXPECT_TRUE(sheet.controller()->running);
    EXPECT_FALSE(sheet.form()->isEnabled());
    EXPECT_TRUE(sheet.startButton()->isHidden());
    EXPECT_FALSE(sheet.stopButton()->isHidden());
    // runAll executes the queued batch work on this thread; pump then delivers the finish
    // callbacks to the sheet.
    ws.fx.tasks.runAll();
    pump(5);
    ASSERT_FALSE(sheet.controller()->running);

    // Four done (three sines plus the cut file) and one error.
    EXPECT_EQ(sheet.reportSummary()->text(), qs(L("Готово файлов: {0}", 4) + L(" · ошибок: {0}", 1)));
    // The failure, then the file cut short (written from what it holds), both warnings.
    const auto lines = sheet.reportLabels();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0]->text().startsWith(QStringLiteral("broken.wav: ")));
    EXPECT_EQ(lines[1]->text(), qs(L("Файл «{0}» обрывается раньше, чем указано в нём", "cut.wav")));
    for (QLabel* line : lines) EXPECT_EQ(line->palette().color(QPalette::WindowText), panels::orange());

    // written follows input order, so indices 0 to 2 are the three sines and the cut file comes
    // fourth.
    const auto& written = sheet.controller()->report->written;
    ASSERT_EQ(written.size(), 4u);
    ASSERT_EQ(ws.fx.shell.revealed.size(), 1u);
    EXPECT_EQ(ws.fx.shell.revealed[0], written);
    // The batch ends with its own line, whole, which names the file cut short as an import does;
    // the files the desktop could not show follow it.
    EXPECT_EQ(store.status(), L("Пакетная обработка: {0}", L("Готово файлов: {0}", 4) + L(" · ошибок: {0}", 1)) +
                                  L(". Файл «{0}» обрывается раньше, чем указано в нём", "cut.wav") + ". " +
                                  L("Не удалось показать файлы в файловом менеджере: {0}", out.string()));
    // The rates and durations run parallel to inputs. The default rate setting keeps each source's
    // rate, and even the mono 44.1 kHz input comes out with 2 channels.
    const int rates[] = {44100, 48000, 96000};
    const double seconds[] = {2.0, 1.5, 1.25};
    for (std::size_t i = 0; i < 3; ++i) {
        const fs::path& f = written[i];
        EXPECT_EQ(f.parent_path(), out);
        EXPECT_EQ(f.filename().string(), inputs[i].stem().string() + " (обработано).flac");
        EXPECT_EQ(test::ffprobe(f, "codec_name"), "flac");
        EXPECT_EQ(test::ffprobe(f, "bits_per_raw_sample"), "24");
        EXPECT_EQ(test::ffprobe(f, "sample_rate"), std::to_string(rates[i]));
        EXPECT_EQ(test::ffprobe(f, "channels"), "2");
        EXPECT_NEAR(std::stod(test::ffprobe(f, "duration")), seconds[i], 0.001) << f;
        const auto samples = test::ffmpegDecode<float>(f, "f32le");
        const auto loudness = test::ebur128Measure(samples, unsigned(rates[i]));
        ASSERT_TRUE(loudness.lufs.has_value());
        // Normalising is on by default, so each output is expected near -16 LUFS, within 0.2.
        EXPECT_NEAR(*loudness.lufs, -16.0, 0.2) << f;
    }
}

// Work on real threads, where every read after the first waits until the test opens the gate.
class GatedRunner final : public TaskRunner {
public:
    // The real threaded runner that does all the work; this class only holds reads back.
    QtTaskRunner inner;
    // Set once to release every held read; the destructor and the test may both try to set it.
    std::promise<void> gate;
    // Atomic because runRead increments it while the test thread polls it in eventually.
    std::atomic<int> reads{0};

    // If the test already opened the gate, set_value throws std::future_error; catching it lets
    // destruction finish.
    ~GatedRunner() override {
        try {
            gate.set_value();  // a test that ended early leaves no read held
        } catch (const std::future_error&) {
        }
    }
    void runRead(std::function<void()> work) override {
        // first is decided when the read is submitted: the first call sees 0 and runs at once, and
        // the second sees 1 and waits on the shared future.
        inner.runRead([work = std::move(work), open = open_, first = reads++ == 0] {
            // The wait blocks a worker thread, not the caller, so the UI thread stays free to
            // press Stop.
            if (!first) open.wait();
            work();
        });
    }

protected:
    void submit(QObject* context, TaskPriority priority, std::function<void()> work, std::function<void()> finish) override {
        // The task's result is dropped and finish is called whatever the outcome.
        inner.run(context, priority, std::move(work), [finish = std::move(finish)](TaskResult<void>) { finish(); });
    }

private:
    // Initialised after gate, which is declared earlier. It is shared so each held lambda can keep
    // its own copy.
    std::shared_future<void> open_ = gate.get_future().share();
};

TEST_F(BatchTest, StopWhileAFileIsReadKeepsWhatWasFinished) {
    // A store whose work runs on real threads, so the batch can be stopped while it runs.
    GatedRunner runner;
    // The services are copied with only the task runner swapped, and the session is copied from
    // the fixture store, so the clip and its chain exist in the threaded store.
    StoreServices services = ws.fx.services();
    services.tasks = &runner;
    StudioStore threaded(services);
    Session s = store.session();
    threaded.setSession(s);
    threaded.setSelectedID(clip);
    const fs::path out = files.path() / "out";
    fs::create_directories(out);
    std::vector<fs::path> inputs;
    for (int i = 0; i < 3; ++i) inputs.push_back(sineFile(files.path(), "s" + std::to_string(i) + ".wav", 48000, 2, "pcm_s16le", 1.0));

    BatchProcessSheet sheet(threaded, nullptr);
    sheet.controller()->addFiles(inputs);
    sheet.controller()->chooseFolder(out);
    sheet.start();
    // The second file's read is held; the stop ends the batch all the same.
    test::eventually([&] { return sheet.controller()->done >= 1 && runner.reads >= 2; });
    ASSERT_TRUE(sheet.controller()->running);
    // The sheet is never shown, so Stop counts as visible only if the sheet itself is.
    EXPECT_TRUE(sheet.stopButton()->isVisible() || !sheet.isVisible());
    sheet.stopButton()->click();
    test::eventually([&] { return !sheet.controller()->running; });
    // Opening the gate lets the held worker return; waitForIdle and pump then settle its finish
    // before the report is read.
    runner.gate.set_value();
    runner.inner.waitForIdle();
    pump();
    ASSERT_TRUE(sheet.controller()->report.has_value());
    const auto& report = *sheet.controller()->report;
    EXPECT_TRUE(report.cancelled);
    // Only the first input's output is kept; the held second file adds nothing after the stop.
    EXPECT_EQ(report.written, (std::vector<fs::path>{out / "s0 (обработано).wav"}));
    EXPECT_EQ(sheet.reportSummary()->text(), qs(L("Готово файлов: {0}", 1) + L(" · остановлено")));
    // The files done are named, as a note, not a warning.
    const auto lines = sheet.reportLabels();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->text(), qs(L("Обработаны до остановки: {0}", "s0.wav")));
    EXPECT_EQ(lines[0]->palette().color(QPalette::WindowText), Palette::secondaryText());
    // The stopped run no longer counts as live.
    EXPECT_EQ(BatchRuns::running(), 0);
}

TEST_F(BatchTest, ProgressCountsTheJobNotTheListAndRemovalsKeepTheReport) {
    BatchProcessSheet sheet(store, nullptr);
    const auto inputs = someInputs(3);
    sheet.controller()->addFiles(inputs);
    sheet.controller()->chooseFolder(files.path());
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    // The run is started by Space on the focused Start button, so it takes the keyboard path.
    sheet.startButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet.startButton(), Qt::Key_Space);
    ASSERT_TRUE(sheet.controller()->running);
    // Run is gone: the keys at the focus it handed on do no harm.
    for (const auto key : {Qt::Key_Space, Qt::Key_Return}) QTest::keyClick(QApplication::focusWidget(), key);
    pump();
    EXPECT_EQ(sheet.controller()->inputs.size(), 3u);
    EXPECT_FALSE(sheet.progressRow()->isHidden());
    // Progress is 1 of 3 with an empty file name before any work has run.
    EXPECT_EQ(sheet.progressLabel()->text(), qs(L("Обработка {0} из {1}: {2}", 1, 3, "")));
    // The list stays editable while the batch runs on its copy.
    sheet.removeButtons()[0]->click();
    sheet.removeButtons()[0]->click();
    pump();
    ASSERT_EQ(sheet.controller()->inputs.size(), 1u);
    // The run works on its own copy of the list, so progress stays out of 3 after two of the three
    // files are removed.
    EXPECT_EQ(sheet.progressLabel()->text(), qs(L("Обработка {0} из {1}: {2}", 1, 3, "")));
    EXPECT_EQ(sheet.progressBar()->maximum(), 3);
    ws.fx.tasks.runAll();
    pump(5);
    EXPECT_FALSE(sheet.controller()->running);
    EXPECT_EQ(QApplication::focusWidget(), sheet.startButton());
    // All three one-byte inputs fail to decode.
    EXPECT_EQ(sheet.controller()->report->failures.size(), 3u);
    EXPECT_FALSE(sheet.reportBox()->isHidden());
    // Removing one more keeps the report; clearing drops it.
    sheet.removeButtons()[0]->click();
    pump();
    EXPECT_FALSE(sheet.reportBox()->isHidden());
    sheet.controller()->addFiles(inputs);
    sheet.clearButton()->click();
    EXPECT_TRUE(sheet.reportBox()->isHidden());
}

// However a run starts (its key, Return on the sheet itself, a screen reader's press with the focus
// in a setting) and ends (Stop by the keys or the pointer, by itself), the focus waits on the list
// meanwhile and is back on Run, marked, after it, with the list whole. Every report, the sheet's
// first included, in either language, shows each line whole under the one before; past ten lines
// they scroll.
TEST_F(BatchTest, HoweverARunEndsTheFocusIsOnRunMarkedAndTheReportWhole) {
    // Both installs act on the whole application; a comma joins them.
    FocusMark::install(), ReturnKey::install();
    // The run index picks the case. Runs 0 to 2 start with Space on Start, 3 to 5 with Return on
    // the dialog, and 6 to 7 with an accessibility press while the normalize toggle has focus. run
    // % 3 picks the end: 0 is Tab then Space on Stop, 1 is a mouse click, 2 lets the run finish.
    // For example, run 4 starts with Return and stops with the mouse.
    for (int run = 0; run < 8; ++run) {
        // A new dialog each pass owns the sheet and deletes it when the pass ends.
        QDialog dialog;
        auto* sheet = new BatchProcessSheet(store, nullptr, &dialog);
        (new QVBoxLayout(&dialog))->addWidget(sheet);
        sheet->controller()->addFiles(someInputs(4));
        dialog.show(), QApplication::setActiveWindow(&dialog);
        QWidget* first = run < 3 ? sheet->startButton() : run < 6 ? &dialog : static_cast<QWidget*>(sheet->normalizeToggle());
        first->setFocus(Qt::TabFocusReason);
        if (run < 6) QTest::keyClick(first, run < 3 ? Qt::Key_Space : Qt::Key_Return);
        else QAccessible::queryAccessibleInterface(sheet->startButton())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // While the run is on, the focus waits on the file list.
        EXPECT_TRUE(test::eventually([&] { return sheet->controller()->running; }) && QApplication::focusWidget() == sheet->fileArea()) << run;
        if (run % 3 == 0) QTest::keyClick(sheet->fileArea(), Qt::Key_Tab), QTest::keyClick(sheet->stopButton(), Qt::Key_Space);
        if (run % 3 == 1) QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
        ws.fx.tasks.runAll();
        pump(5);
        EXPECT_TRUE(QApplication::focusWidget() == sheet->startButton() && FocusMark::marked() == sheet->startButton()) << run;
        auto name = [](QObject* o) { return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name); };
        // The list is checked as whole through the accessible name of the fourth remove button,
        // for in3.wav.
        EXPECT_EQ(name(sheet->removeButtons()[3]) + name(sheet->fileArea()), qs(L("Убрать {0}", "in3.wav") + L("Список файлов")));
        // Pass 0 checks the run's own report; pass 1 checks a report built by hand below.
        for (int report = 0; report < 2; ++report) {
            const auto lines = sheet->reportLabels();
            // A run left to finish by itself reports all four inputs as failures.
            EXPECT_TRUE(report || run % 3 != 2 || lines.size() == 4) << run;  // the four unreadable inputs
            // Run 2's hand-built report holds one failure and no done files.
            EXPECT_TRUE(!report || run != 2 || lines.size() == 1) << run;       // a lone failure
            // Each line must be visible, tall enough for its wrapped text, and below the line
            // before it; with ten lines or fewer, each must also end inside the viewport.
            for (std::size_t i = 0; i < lines.size(); ++i)
                EXPECT_TRUE(lines[i]->isVisible() && lines[i]->height() >= lines[i]->heightForWidth(lines[i]->width()) && (!i || lines[i]->y() > lines[i - 1]->geometry().bottom()) &&
                            (lines.size() > 10 || lines[i]->geometry().bottom() < sheet->reportArea()->viewport()->height())) << run << report << i;
            // Only hand-built reports from run 3 onward carry 24 failures and more than ten lines,
            // so only they need the scrollbar.
            EXPECT_EQ(sheet->reportArea()->verticalScrollBar()->isVisible(), report && run >= 3);
            if (report) break;
            // Odd runs switch to English with a single translation; Russian is restored after the
            // report is rebuilt.
            if (run % 2) Localization::use(AppLanguage::english, {{"Обработаны до остановки: {0}", "Processed before the stop: {0}"}});
            BatchReport& next = sheet->controller()->report.emplace();
            next.cancelled = run != 2, next.done.assign(run == 2 ? 0 : 14, "01_plain.mp3");
            // The 80 repeated characters make each failure line long enough to wrap.
            next.failures.assign(run == 2 ? 1 : run < 3 ? 2 : 24, {"broken.wav", std::string(80, 'x') + " could not be decoded"});
            // changed() makes the sheet rebuild its report, and pump lays it out before the next
            // pass measures it.
            sheet->controller()->changed(), pump(), Localization::use(AppLanguage::russian, {});
        }
    }
}

TEST_F(BatchTest, StartNeedsSomethingToDo) {
    // With no selection, the current-chain entry counts 0 effects.
    store.setSelectedID(std::nullopt);
    BatchProcessSheet sheet(store, nullptr);
    EXPECT_EQ(sheet.sourcePicker()->itemText(0), qs(L("Текущая цепочка клипа ({0})", 0)));
    EXPECT_EQ(sheet.chainLabel()->text(), qs(L("Без эффектов")));
    EXPECT_FALSE(sheet.startButton()->isEnabled());  // no files, no folder
    ws.fx.prompts.openAnswers.push_back(someInputs(1));
    sheet.addFiles();
    // No folder was chosen; the first file's folder is used, and normalising alone counts as
    // something to do.
    EXPECT_TRUE(sheet.startButton()->isEnabled());  // the folder of the first file; normalising
    EXPECT_TRUE(test::accentFilled(sheet.startButton()));  // the prominent default
    sheet.normalizeToggle()->click();
    // With the chain empty and normalising off, there is nothing to do.
    EXPECT_FALSE(sheet.startButton()->isEnabled());  // an empty chain without normalising
    // Selecting the clip again gives its one-slot chain to the sheet while the sheet is open.
    store.setSelectedID(clip);
    EXPECT_TRUE(sheet.startButton()->isEnabled());
    EXPECT_EQ(sheet.sourcePicker()->itemText(0), qs(L("Текущая цепочка клипа ({0})", 1)));
}

TEST_F(BatchTest, ChosenFavouriteAndItsDeletion) {
    store.changeTrack(Uuid(clip), "rack", [](Track& t) {
        EffectSlot s(EffectPreset::compressor);
        s.params["threshold"] = -20;
        t.rack = {s, EffectSlot(EffectPreset::telephone)};
    });
    // The favourite is saved from a compressor and telephone chain, and then the clip is changed
    // to warm, so the two sources differ.
    store.saveFavorite("fav");
    store.changeTrack(Uuid(clip), "rack", [](Track& t) { t.rack = {EffectSlot(EffectPreset::warm)}; });
    BatchProcessSheet sheet(store, nullptr);
    ASSERT_EQ(sheet.sourcePicker()->count(), 2);
    EXPECT_EQ(sheet.sourcePicker()->itemText(1), QString::fromUtf8("★ fav"));
    sheet.sourcePicker()->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the signal is sent by hand to run the sheet's
    // handler.
    Q_EMIT sheet.sourcePicker()->activated(1);
    EXPECT_EQ(sheet.controller()->source, store.favorites()[0].id.text());
    const auto rack = sheet.rack();
    ASSERT_EQ(rack.size(), 2u);
    // The sheet copies the favourite's slots under new ids.
    EXPECT_NE(rack[0].id, store.favorites()[0].slots[0].id);  // fresh ids
    EXPECT_TRUE(sheet.chainLabel()->text().endsWith(qs(title(EffectPreset::telephone))));
    EXPECT_TRUE(sheet.chainLabel()->text().contains(QStringLiteral(" *")));

    store.deleteFavorite(Uuid(store.favorites()[0].id));
    // Deleting the chosen favourite leaves the picker with no choice, and the rack falls back to
    // the clip's chain.
    EXPECT_EQ(sheet.sourcePicker()->currentIndex(), -1);
    ASSERT_EQ(sheet.rack().size(), 1u);
    EXPECT_EQ(sheet.rack()[0].preset, EffectPreset::warm);
}

TEST_F(BatchTest, DitherOnlyForSixteenBitAndTheEditorsSettingsOnShowing) {
    store.setExportFormat(ExportFormat::aiff24);
    store.setExportDither(false);
    BatchProcessSheet sheet(store, nullptr);
    EXPECT_EQ(sheet.controller()->format, ExportFormat::aiff24);
    EXPECT_FALSE(sheet.controller()->dither);
    // The dither control is enabled only for a 16-bit format, and aiff24 is not one.
    EXPECT_FALSE(sheet.ditherToggle()->isEnabled());
    const int wav16 = sheet.formatPicker()->findData(int(ExportFormat::wav16));
    sheet.formatPicker()->setCurrentIndex(wav16);
    // The signal is emitted by hand, as in the favourite test, so the sheet's handler runs.
    Q_EMIT sheet.formatPicker()->activated(wav16);
    EXPECT_TRUE(sheet.ditherToggle()->isEnabled());
    EXPECT_EQ(sheet.resultLabel()->text(), qs(L("Результат: «имя (обработано).{0}»", "wav")));
}

TEST_F(BatchTest, RunningSheetCannotBeDismissedAndItsBatchOutlivesIt) {
    store.setEffectsSheet(EffectsSheet::batch);
    // The dialog is on the heap because it is deleted while the batch still runs.
    auto* dialog = new QDialog;
    auto* layout = new QVBoxLayout(dialog);
    auto* sheet = new BatchProcessSheet(store, nullptr, dialog);
    layout->addWidget(sheet);
    dialog->show();
    pump();
    // No folder is chosen, so the output goes beside the input.
    const auto inputs = sineFile(files.path(), "a.wav", 48000, 2, "pcm_s16le", 0.5);
    sheet->controller()->addFiles({inputs});
    sheet->start();
    ASSERT_TRUE(sheet->controller()->running);

    QCloseEvent close;
    QApplication::sendEvent(dialog, &close);
    // A close event is refused while the run is on, and Escape below leaves the dialog showing.
    EXPECT_FALSE(close.isAccepted());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());

    // The sheet goes; the batch ends anyway and its file is revealed.
    std::weak_ptr<BatchController> controller = sheet->controller();
    // Deleting the dialog also deletes its child sheet.
    delete dialog;
    ws.fx.tasks.runAll();
    pump(5);
    // The controller goes away once the finished batch lets go of it.
    EXPECT_TRUE(controller.expired());
    ASSERT_EQ(ws.fx.shell.revealed.size(), 1u);
    EXPECT_EQ(ws.fx.shell.revealed[0].size(), 1u);
}

TEST_F(BatchTest, QuittingCancelsARunningBatchAndWaitsForItsWorker) {
    // A real threaded runner and six 3-second inputs keep the batch busy when the quit arrives.
    QtTaskRunner runner;
    StoreServices services = ws.fx.services();
    services.tasks = &runner;
    StudioStore threaded(services);
    std::vector<fs::path> inputs;
    for (int i = 0; i < 6; ++i) inputs.push_back(sineFile(files.path(), "q" + std::to_string(i) + ".wav", 48000, 2, "pcm_s16le", 3.0));
    const fs::path out = files.path() / "out";
    fs::create_directories(out);
    auto sheet = std::make_unique<BatchProcessSheet>(threaded, nullptr);
    sheet->controller()->addFiles(inputs);
    sheet->controller()->chooseFolder(out);
    sheet->start();
    ASSERT_EQ(BatchRuns::running(), 1);
    // The sheet is gone, but the run stays registered in BatchRuns.
    sheet.reset();
    // Cancels the remaining work and blocks until the worker thread has stopped.
    BatchRuns::cancelAllAndWait();
    EXPECT_EQ(BatchRuns::running(), 0);
    std::size_t written = 0;
    for (const auto& e : fs::directory_iterator(out)) written += e.is_regular_file();
    // Fewer outputs than inputs shows that the cancel cut the batch short.
    EXPECT_LT(written, inputs.size());
    // Queued finish callbacks are delivered before the runner and the store leave scope.
    pump(5);
}

TEST_F(BatchTest, ABatchTheRunnerDropsUnrunIsNotWaitedFor) {
    {
        // Tasks are queued and never run here, so the batch never starts its work.
        ManualTaskRunner runner;
        StoreServices services = ws.fx.services();
        services.tasks = &runner;
        StudioStore other(services);
        BatchProcessSheet sheet(other, nullptr);
        sheet.controller()->addFiles(someInputs(1));
        sheet.start();
        EXPECT_EQ(BatchRuns::running(), 1);
    }
    // Destroying the runner with the task still unrun takes the run off the live count.
    EXPECT_EQ(BatchRuns::running(), 0);
    BatchRuns::cancelAllAndWait();  // returns at once
}

}  // namespace
}  // namespace tessoral
