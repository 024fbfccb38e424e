// The export and speed-and-pitch sheets over a real store: bindings, opening rules, keys, and a
// real export read back by ffprobe.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/inspector/ExportSheet.h"
#include "app/shell/Footer.h"
#include "panels/BatchSheet.h"
#include "app/shell/SheetHost.h"
#include "app/shell/Surface.h"
#include "app/inspector/TimePitchSheet.h"
#include "model/Localization.h"
#include "store/DiagnosticsState.h"
#include "widgets/SegmentedControl.h"
#include "support/store/EventLoop.h"

using namespace tessoral;
using namespace tessoral::test;

namespace {

// Shows the window, sizes it to 1280 × 800 and pumps once, so each test starts from a laid-out
// window for the sheets to open over.
void showAt(MainWindow& window) {
    window.show();
    window.resize(1280, 800);
    pump();
}

// Reads the export dialog through the sheet host on every call; the tests compare the result to
// nullptr to tell that the sheet has closed, so it is never cached.
QDialog* exportDialog(StudioFixture& fx) { return fx.view().sheets()->dialog(SheetHost::Sheet::exportMix); }

// Opens the sheet through the store's flag, the same binding the app uses, and not by showing the
// dialog. If no dialog exists after the pump, nullptr comes back for the ASSERT_NE that follows
// each call.
ExportSheet* openExport(StudioFixture& fx) {
    fx.store().setShowExport(true);
    pump();
    QDialog* d = exportDialog(fx);
    return d ? d->findChild<ExportSheet*>() : nullptr;
}

// Emits activated as a user's pick would, so the store learns of the choice, instead of only
// setting the index. findData finds the item by the enum's int value, so the picker's item order
// does not matter.
void chooseFormat(ExportSheet* sheet, ExportFormat format) {
    const int i = sheet->formatPicker()->findData(static_cast<int>(format));
    Q_EMIT sheet->formatPicker()->activated(i);
}

// Clicks the centre of one segment. As the store and summary checks show, segment 0 is 44.1 kHz
// and segment 2 is 96 kHz.
void chooseRate(ExportSheet* sheet, int segment) {
    QTest::mouseClick(sheet->ratePicker(), Qt::LeftButton, {}, sheet->ratePicker()->segmentRect(segment).center());
}

// ffprobe's value of one entry of the first audio stream.
std::string probe(const std::filesystem::path& file, const std::string& entry) {
    // Reads the whole ffprobe output through a pipe. If the pipe cannot open, the string stays
    // empty and every compared value then fails. Trailing line ends are cut, so the result
    // compares directly with "flac" or "48000".
    std::string out;
    // csv=p=0 prints only the value, without the section name, so one entry comes back as a bare
    // line such as 44100.
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                                " -of csv=p=0 '" + file.string() + "'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

// For AAC the store and the picker keep 96 kHz, but the summary reports the 48 kHz that is written
// and adds the AAC note. With 24-bit WAV at the same segment it reports 96 kHz and has no note.
TEST(ExportSheet, SummaryNamesTheRateWrittenAndTheAacNote) {
    StudioFixture fx;
    showAt(fx.window());
    fx.loadDemo();
    ExportSheet* sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    // The sheet's fixed width is checked as part of its layout.
    EXPECT_EQ(sheet->width(), 460);
    // The note is built through L so it matches the localized text of the sheet. The summary must
    // begin with the rate followed directly by this note.
    const QString note = qs(L(" (AAC — не выше 48 кГц)"));

    chooseFormat(sheet, ExportFormat::aac128);
    chooseRate(sheet, 2);
    EXPECT_EQ(fx.store().exportFormat(), ExportFormat::aac128);
    EXPECT_EQ(fx.store().exportSampleRate(), ExportSampleRate::hz96000);
    EXPECT_EQ(sheet->ratePicker()->currentIndex(), 2);
    EXPECT_TRUE(sheet->summaryLabel()->text().startsWith(QString::fromUtf8("Стерео, 48 кГц") + note))
        << sheet->summaryLabel()->text().toStdString();
    // MP3 encoding is unavailable in this setup, so the summary ends with that sentence.
    EXPECT_TRUE(sheet->summaryLabel()->text().endsWith(QString::fromUtf8("Кодирование MP3 недоступно.")));

    // At 44.1 kHz AAC is written as chosen, so a semicolon follows the rate and no note comes
    // between them.
    chooseRate(sheet, 0);
    EXPECT_TRUE(sheet->summaryLabel()->text().startsWith(QString::fromUtf8("Стерео, 44,1 кГц;")));
    chooseFormat(sheet, ExportFormat::wav24);
    chooseRate(sheet, 2);
    EXPECT_TRUE(sheet->summaryLabel()->text().startsWith(QString::fromUtf8("Стерео, 96 кГц;")));
    EXPECT_FALSE(sheet->summaryLabel()->text().contains(note));
}

// Dither applies only to 16-bit output. FLAC disables the toggle but keeps its checked state and
// the store's value, so going back to 16-bit WAV restores what the user chose.
TEST(ExportSheet, DitherOnlyForSixteenBitAndItsValueKept) {
    StudioFixture fx;
    showAt(fx.window());
    fx.loadDemo();
    ExportSheet* sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    chooseFormat(sheet, ExportFormat::wav16);
    EXPECT_TRUE(sheet->ditherToggle()->isEnabled());
    // The click flips whatever default the store held, so the test reads the result back instead
    // of assuming it.
    sheet->ditherToggle()->click();
    const bool chosen = fx.store().exportDither();
    chooseFormat(sheet, ExportFormat::flac);
    EXPECT_FALSE(sheet->ditherToggle()->isEnabled());
    EXPECT_EQ(sheet->ditherToggle()->isChecked(), chosen);
    EXPECT_EQ(fx.store().exportDither(), chosen);
    chooseFormat(sheet, ExportFormat::wav16);
    EXPECT_TRUE(sheet->ditherToggle()->isEnabled());
    EXPECT_EQ(sheet->ditherToggle()->isChecked(), chosen);
}

// The scope toggles are set from the editor mode, the selection and the selected clip or row each
// time the sheet opens, and they override flags left in the store.
TEST(ExportSheet, OpeningRulesForTheScopeToggles) {
    StudioFixture fx;
    showAt(fx.window());
    fx.loadDemo();
    StudioStore& s = fx.store();

    // No selection: "Только выделение" off and disabled, even when it was on.
    s.setExportSelection(true);
    // The flag is set before the selection is cleared. This shows that opening the sheet turns the
    // flag off, not that it was never set.
    s.setSelection(std::nullopt);
    s.setEditorMode(EditorMode::waveform);
    // Selecting the first track's clip in waveform mode is what makes the clip toggle open checked
    // and enabled.
    s.setSelectedID(s.session().tracks.front().id);
    ExportSheet* sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(s.exportSelection());
    EXPECT_FALSE(sheet->selectionToggle()->isChecked());
    EXPECT_FALSE(sheet->selectionToggle()->isEnabled());
    // The waveform editor with a clip: the clip toggle is on.
    EXPECT_EQ(sheet->scopeToggle()->text(), qs(L("Только выбранный клип")));
    EXPECT_TRUE(s.exportSelectedTrack());
    EXPECT_TRUE(sheet->scopeToggle()->isChecked());
    EXPECT_TRUE(sheet->scopeToggle()->isEnabled());
    // Escape on the dialog closes the sheet by clearing the store's showExport flag.
    QTest::keyClick(exportDialog(fx), Qt::Key_Escape);
    pump();
    EXPECT_FALSE(s.showExport());

    // Multitrack with a row selected and the flag left on: the row toggle opens off.
    s.setEditorMode(EditorMode::multitrack);
    // A non-empty range, so the selection toggle keeps the value set just after it.
    s.setSelection(TimeRange{1, 2});
    s.setExportSelection(true);
    sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->scopeToggle()->text(), qs(L("Только выбранная дорожка")));
    EXPECT_FALSE(s.exportSelectedTrack());
    EXPECT_FALSE(sheet->scopeToggle()->isChecked());
    // The row toggle is enabled exactly when a lane is selected, whatever lane the fixture
    // selects.
    EXPECT_EQ(sheet->scopeToggle()->isEnabled(), s.selectedLaneID().has_value());
    // A selection keeps "Только выделение" as it was.
    EXPECT_TRUE(sheet->selectionToggle()->isChecked());
    EXPECT_TRUE(sheet->selectionToggle()->isEnabled());
    // No range marker: the marker button is off until one exists.
    EXPECT_FALSE(sheet->markerRangesButton()->isEnabled());
    // The button follows the store while the sheet stays open: after addMarker and a pump it
    // becomes enabled.
    s.addMarker();
    pump();
    EXPECT_TRUE(sheet->markerRangesButton()->isEnabled());
}

// Escape throws away the sheet's changes, so the saved default stays "alac" and the next opening
// starts from it. Return with the focus on the dialog presses the export button, which asks for a
// location. No answer is queued, so the sheet stays open.
TEST(ExportSheet, EscapeSavesNothingAndReturnExports) {
    StudioFixture fx;
    showAt(fx.window());
    fx.loadDemo();
    fx.store().setExportFormat(ExportFormat::alac);
    // This writes export.default.format, which is read back after Escape.
    fx.store().saveExportDefaults();
    ExportSheet* sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    const ExportFormat saved = fx.store().exportFormat();
    EXPECT_EQ(saved, ExportFormat::alac);
    chooseFormat(sheet, ExportFormat::wav16);
    QTest::keyClick(exportDialog(fx), Qt::Key_Escape);
    pump();
    EXPECT_FALSE(fx.store().showExport());
    EXPECT_EQ(fx.services.defaults.string("export.default.format"), std::optional<std::string>("alac"));
    // The next opening starts from the saved choice again.
    sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(fx.store().exportFormat(), saved);
    EXPECT_EQ(sheet->formatPicker()->currentData().toInt(), static_cast<int>(saved));

    // Return on the sheet itself, which holds the focus as it opens, presses "Экспортировать": the
    // chooser is asked (and cancelled here).
    EXPECT_EQ(exportDialog(fx)->focusWidget(), exportDialog(fx));
    // Neither button is auto-default, so Return on the dialog reaches the export button and not
    // one of these.
    EXPECT_FALSE(sheet->cancelButton()->autoDefault());
    EXPECT_FALSE(sheet->markerRangesButton()->autoDefault());
    QTest::keyClick(exportDialog(fx), Qt::Key_Return);
    EXPECT_EQ(fx.services.prompts.saves.size(), 1u);
    EXPECT_TRUE(fx.store().showExport());
    // A file handed over meanwhile brings the sheet forward, not the window under it: the keys
    // reach the sheet.
    QSignalSpy activations(qApp, &QGuiApplication::focusWindowChanged);
    // Even an empty list is a hand-over here; it must leave the sheet active, not the window
    // beneath it.
    fx.delegate().openDocuments({});
    pump();
    EXPECT_EQ(QApplication::activeWindow(), exportDialog(fx));
    for (const auto& a : activations) EXPECT_NE(a.at(0).value<QWindow*>(), fx.window().windowHandle());
    // The window activated under it (a window manager's choice as a dialog over the sheet closes)
    // hands the activation on to the sheet.
    QApplication::setActiveWindow(&fx.window());
    EXPECT_TRUE(test::eventually([&] { return QApplication::activeWindow() == exportDialog(fx); }));
    // "Отмена" closes it.
    sheet->cancelButton()->click();
    pump();
    EXPECT_FALSE(fx.store().showExport());
    EXPECT_EQ(exportDialog(fx), nullptr);
}

// A real FLAC export and a real AAC export, each read back from disk by ffprobe.
TEST(ExportSheet, RealExportsReadBackByFfprobe) {
    StudioFixture fx;
    showAt(fx.window());
    const auto tone = writeTone(fx.services.home.path() / "sine.wav", 2.0);
    fx.store().open({tone});
    fx.settle();
    ASSERT_EQ(fx.store().session().tracks.size(), 1u);
    // 96000 frames is 2.0 s at 48000 Hz. Exported at 44.1 kHz the file must hold 2 × 44100 = 88200
    // samples, in two channels.
    ASSERT_EQ(fx.store().session().tracks.front().audio.frames(), 96000);

    ExportSheet* sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    chooseFormat(sheet, ExportFormat::flac);
    chooseRate(sheet, 0);
    // The queued answer has no extension; the export adds .flac for the chosen format, as the
    // exists check shows.
    fx.services.prompts.saveAnswers.push_back(fx.services.home.path() / "Микс");
    sheet->exportButton()->click();
    fx.settle();
    EXPECT_FALSE(fx.store().showExport());
    EXPECT_EQ(exportDialog(fx), nullptr);
    const auto flac = fx.services.home.path() / "Микс.flac";
    ASSERT_TRUE(std::filesystem::exists(flac)) << fx.store().status();
    EXPECT_EQ(probe(flac, "codec_name"), "flac");
    EXPECT_EQ(probe(flac, "sample_rate"), "44100");
    EXPECT_EQ(probe(flac, "channels"), "2");
    EXPECT_EQ(probe(flac, "duration_ts"), "88200");
    // A finished export saves its format and rate as defaults, which Escape does not do.
    EXPECT_EQ(fx.services.defaults.string("export.default.format"), std::optional<std::string>("flac"));
    EXPECT_EQ(fx.services.defaults.integer("export.default.samplerate"), std::optional<long long>(44100));

    // AAC at 96 kHz is written at 48 kHz.
    sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(fx.store().exportFormat(), ExportFormat::flac);  // the saved choice came back
    // AAC at 96 kHz reads back at 48000, while the store still holds 96 kHz: the limit applies
    // only to what is written.
    chooseFormat(sheet, ExportFormat::aac128);
    chooseRate(sheet, 2);
    fx.services.prompts.saveAnswers.push_back(fx.services.home.path() / "Микс-aac");
    sheet->exportButton()->click();
    fx.settle();
    // The AAC choice is written to an .m4a file.
    const auto aac = fx.services.home.path() / "Микс-aac.m4a";
    ASSERT_TRUE(std::filesystem::exists(aac)) << fx.store().status();
    EXPECT_EQ(probe(aac, "codec_name"), "aac");
    EXPECT_EQ(probe(aac, "sample_rate"), "48000");
    EXPECT_EQ(fx.store().exportSampleRate(), ExportSampleRate::hz96000);
}

// When revealing the file fails, the status line keeps the export's own text and loudness and then
// ends with the failure, which names the full path.
TEST(ExportSheet, AnExportedFileNothingCanShowIsNamedInTheStatusLine) {
    StudioFixture fx;
    showAt(fx.window());
    fx.store().open({writeTone(fx.services.home.path() / "sine.wav", 0.5)});
    fx.settle();
    // Set before the export, so the reveal that follows the write fails.
    fx.services.shell.failing = true;

    ExportSheet* sheet = openExport(fx);
    ASSERT_NE(sheet, nullptr);
    chooseFormat(sheet, ExportFormat::wav16);
    fx.services.prompts.saveAnswers.push_back(fx.services.home.path() / "Микс");
    sheet->exportButton()->click();
    fx.settle();
    const auto file = fx.services.home.path() / "Микс.wav";
    ASSERT_TRUE(std::filesystem::exists(file)) << fx.store().status();
    // Exactly one reveal is attempted, even though it fails.
    ASSERT_EQ(fx.services.shell.revealed.size(), 1u);
    // The export's own line, its loudness in it, stays; after it the line says where the file is
    // that the desktop could not show.
    const QString shown = fx.view().footer()->statusLabel()->text();
    const QString failure = qs(L("Не удалось показать файл в файловом менеджере: {0}", file.string()));
    // The second argument is empty, so the expected prefix ends where the loudness text begins.
    EXPECT_TRUE(shown.startsWith(qs(L("Экспорт готов: {0} · {1}", "Микс.wav", "")))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("LUFS")) && shown.endsWith(failure)) << shown.toStdString();
}

// Ctrl+Q from a sheet: held with a word while a batch runs, a quit once it is over.
TEST(Sheets, CtrlQFromTheBatchSheetQuitsOrSaysWhyNot) {
    StudioFixture fx;
    showAt(fx.window());
    // The delegate is connected so it handles Ctrl+Q. While the batch runs, the quit is refused
    // with a status line; once settled, a second Ctrl+Q terminates.
    fx.delegate().connectStore(fx.store());
    fx.store().setEffectsSheet(EffectsSheet::batch);
    pump();
    // topSheet is the dialog just opened, and the batch sheet is found inside it.
    QDialog* dialog = fx.view().sheets()->topSheet();
    auto* sheet = dialog->findChild<BatchProcessSheet*>();
    sheet->controller()->addFiles({writeTone(fx.services.home.path() / "one.wav")});
    sheet->start();
    // The keys are sent to the dialog, so it is made the active window for the shortcut to reach
    // it.
    QApplication::setActiveWindow(dialog);
    QTest::keyClick(dialog, Qt::Key_Q, Qt::ControlModifier);
    // Status text and termination count are joined into one string, so a single failure shows
    // both.
    EXPECT_EQ(fx.view().footer()->statusLabel()->text() + QString::number(fx.terminations),
              qs(L("Программа занята: выход станет возможен, когда закончится текущая работа")) + "0");
    // Settling lets the batch finish, so the store is no longer busy for the second Ctrl+Q.
    fx.settle();
    QTest::keyClick(dialog, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(fx.terminations, 1);
}

// ---- speed and pitch ----

namespace {

// Resets the rate to 1.0 and the semitones to 0.0 before opening, so every test starts from the
// neutral pair whatever an earlier state left behind.
TimePitchSheet* openTimePitch(StudioFixture& fx) {
    fx.store().setTimeRate(1.0);
    fx.store().setTimeSemitones(0.0);
    fx.store().setShowTimePitch(true);
    pump();
    QDialog* d = fx.view().sheets()->dialog(SheetHost::Sheet::timePitch);
    return d ? d->findChild<TimePitchSheet*>() : nullptr;
}

}  // namespace

// At ×1.00 and 0 semitones there is nothing to apply. Apply is disabled, so Return, which would
// press the default Apply, leaves the sheet open and the store idle.
TEST(TimePitchSheet, ApplyIsOffAtTheNeutralPairAndReturnIsInert) {
    StudioFixture fx;
    showAt(fx.window());
    fx.loadDemo();
    fx.store().setSelectedID(fx.store().session().tracks.front().id);
    TimePitchSheet* sheet = openTimePitch(fx);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 400);
    EXPECT_EQ(sheet->rateLabel()->text(), QString::fromUtf8("×1.00"));
    EXPECT_EQ(sheet->pitchLabel()->text(), QString::fromUtf8("+0 полутонов"));
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    QDialog* dialog = fx.view().sheets()->dialog(SheetHost::Sheet::timePitch);
    QTest::keyClick(dialog, Qt::Key_Return);
    pump();
    EXPECT_TRUE(fx.store().showTimePitch());
    EXPECT_FALSE(fx.store().busy());

    // One step of either slider enables it; "Сброс" disables it again.
    sheet->rateSlider()->setValue(11);
    // Position 10 is ×1.00 and each step is 0.05, so position 11 gives 1.05. Going back to 10 must
    // give 1.0 exactly, with no rounding left over.
    EXPECT_DOUBLE_EQ(fx.store().timeRate(), 1.05);
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    sheet->rateSlider()->setValue(10);
    EXPECT_EQ(fx.store().timeRate(), 1.0);  // exactly, never 1.0000000000000002
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    sheet->pitchSlider()->setValue(-1);
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    // Reset brings both values back to neutral, which disables Apply again.
    sheet->resetButton()->click();
    EXPECT_EQ(fx.store().timeRate(), 1.0);
    EXPECT_EQ(fx.store().timeSemitones(), 0.0);
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    EXPECT_FALSE(sheet->resetButton()->autoDefault());
    EXPECT_FALSE(sheet->cancelButton()->autoDefault());
    // Apply is the default and the other two are not auto-default, so Return reaches Apply unless
    // another button has the focus.
    EXPECT_TRUE(sheet->applyButton()->isDefault());
}

// Rate positions 0 to 30 map to ×0.50 to ×2.00, that is 0.5 + 0.05 × position; pitch runs from −12
// to +12 semitones.
TEST(TimePitchSheet, EndsOfTheSlidersAndEscape) {
    StudioFixture fx;
    showAt(fx.window());
    fx.loadDemo();
    TimePitchSheet* sheet = openTimePitch(fx);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->scopeNote()->text(), qs(L("Применяется ко всему выбранному клипу.")));
    // rateAt and ratePosition must round-trip at each of the 31 positions, so no slider value is
    // lost when turned into a rate and back.
    for (int i = 0; i <= 30; ++i) EXPECT_EQ(TimePitchSheet::ratePosition(TimePitchSheet::rateAt(i)), i);
    sheet->rateSlider()->setValue(0);
    EXPECT_EQ(sheet->rateLabel()->text(), QString::fromUtf8("×0.50"));
    sheet->rateSlider()->setValue(30);
    EXPECT_EQ(sheet->rateLabel()->text(), QString::fromUtf8("×2.00"));
    sheet->pitchSlider()->setValue(-12);
    // U+2212 is the true minus sign, not a hyphen.
    EXPECT_EQ(sheet->pitchLabel()->text(), QString::fromUtf8("\u221212 полутонов"));
    // The noun agrees with the number, whatever its sign.
    for (const auto& [value, text] :
         std::initializer_list<std::pair<int, const char*>>{{-3, "\u22123 полутона"}, {1, "+1 полутон"}, {-11, "\u221211 полутонов"}}) {
        sheet->pitchSlider()->setValue(value);
        EXPECT_EQ(sheet->pitchLabel()->text(), QString::fromUtf8(text));
    }
    sheet->pitchSlider()->setValue(12);
    EXPECT_EQ(sheet->pitchLabel()->text(), QString::fromUtf8("+12 полутонов"));
    // A selection made while the sheet is open changes the scope note at once.
    fx.store().setSelection(TimeRange{1, 2});
    EXPECT_EQ(sheet->scopeNote()->text(), qs(L("Применяется к выделенному фрагменту.")));

    // The undo count is taken first, so the test can show that Escape adds no step and leaves no
    // task pending.
    const auto steps = fx.store().undoNames().size();
    QTest::keyClick(fx.view().sheets()->dialog(SheetHost::Sheet::timePitch), Qt::Key_Escape);
    pump();
    EXPECT_FALSE(fx.store().showTimePitch());
    EXPECT_EQ(fx.store().undoNames().size(), steps);
    EXPECT_EQ(fx.services.tasks.pending(), 0u);
}

// Every sheet opens with the focus on itself (or in its name field). Return on a focused Cancel or
// Close closes it without the default action, on a focused picker opens its list, on a segmented
// control does nothing; on the sheet itself or in a field it runs the default action.
TEST(Sheets, ReturnPressesTheFocusedButtonOrPickerAndElseTheDefault) {
    StudioFixture fx;
    showAt(fx.window());
    fx.loadDemo();
    StudioStore& s = fx.store();
    s.setSelectedID(s.session().tracks.front().id);
    // Turns one EffectsSheet value into an open/close function, so the effects sheets fit the same
    // list as the sheets driven by flags.
    const auto effects = [&s](EffectsSheet e) { return [&s, e](bool on) { s.setEffectsSheet(on ? std::optional(e) : std::nullopt); }; };
    // Seven sheets, each opened by true and closed by false. Index 0 is the export sheet, whose
    // default asks for a save location.
    const std::vector<std::function<void(bool)>> sheets = {
        [&](bool on) { s.setShowExport(on); }, [&](bool on) { s.setShowTimePitch(on); },
        [&](bool on) { s.setShowAutoDuck(on); }, [&](bool on) { s.setShowMatchLoudness(on); },
        effects(EffectsSheet::saveFavorite), effects(EffectsSheet::batch), [&](bool on) {
            // The noise sheet is held in the diagnostics state, so it is opened by copying that
            // state, changing its sheet and storing it back.
            DiagnosticsState d = s.diagnostics();
            d.sheet = on ? std::optional(ProcessingSheet::noise) : std::nullopt;
            s.setDiagnostics(std::move(d));
        }};
    // Counts the combo boxes met across all sheets. The end requires at least three, so the picker
    // path is really exercised.
    int pickers = 0;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE(i);
        // Each sheet opens twice: once to check the pickers and the cancelling button, once to
        // check Return on the opening focus.
        for (const bool cancelling : {true, false}) {
            sheets[i](true);
            pump();
            QDialog* dialog = fx.view().sheets()->topSheet();
            ASSERT_TRUE(dialog);
            // Named by its own title (the text at its top), every stop of Tab in it by a name.
            const auto labels = dialog->findChildren<QLabel*>();
            // The dialog's title must appear as the text of one of its labels.
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == dialog->windowTitle(); }));
            // Each visible widget that Tab can reach and that has no focus proxy must have a
            // non-empty accessible name.
            for (QWidget* w : dialog->findChildren<QWidget*>())
                if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
                    EXPECT_FALSE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
            QPushButton *fallback = nullptr, *cancel = nullptr;
            // The visible default button is the fallback; the cancel button is found by its
            // localized text, Отмена or Закрыть.
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->isVisible() && b->isDefault()) fallback = b;
                else if (b->isVisible() && (b->text() == qs(L("Отмена")) || b->text() == qs(L("Закрыть")))) cancel = b;
            ASSERT_TRUE(fallback && cancel);
            QSignalSpy defaults(fallback, &QAbstractButton::clicked);
            // Read before any key is sent, because a disabled default is not expected to run.
            const bool enabled = fallback->isEnabled();
            QWidget* focus = dialog->focusWidget();
            ASSERT_TRUE(focus == dialog || qobject_cast<QLineEdit*>(focus));
            if (!cancelling) {
                QTest::keyClick(focus, Qt::Key_Return);
                pump();
                // The default ran: its button was pressed (the export asked where to save), or the
                // field's own Return saved and closed.
                if (enabled && qobject_cast<QLineEdit*>(focus)) EXPECT_FALSE(fx.view().sheets()->topSheet());
                else if (enabled) EXPECT_EQ(defaults.count(), 1);
                // Only the export sheet's default asks where to save.
                if (i == 0) EXPECT_EQ(fx.services.prompts.saves.size(), 1u);
                // Closes the sheet if the default left it open, then settles, so the next round
                // starts with no sheet and no work running.
                if (fx.view().sheets()->topSheet()) sheets[i](false);
                fx.settle();
                continue;
            }
            for (QWidget* w : dialog->findChildren<QWidget*>()) {
                const bool picker = qobject_cast<QComboBox*>(w);
                // Only visible, enabled combo boxes and segmented controls are tried.
                if (!w->isVisible() || !w->isEnabled() || !(picker || qobject_cast<SegmentedControl*>(w))) continue;
                if (picker)  // read by its label, then its value
                    EXPECT_EQ(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name), w->accessibleName() + ": " + static_cast<QComboBox*>(w)->currentText());
                w->setFocus(Qt::TabFocusReason);
                QTest::keyClick(w, Qt::Key_Return);
                // Return opens a popup for a combo box and nothing for a segmented control. Any
                // popup is closed so the next widget gets the key.
                EXPECT_EQ(QApplication::activePopupWidget() != nullptr, picker) << w->metaObject()->className();
                if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
                pickers += picker;
            }
            // Return, or the keypad's Enter on every other sheet.
            cancel->setFocus(Qt::TabFocusReason);
            // Odd indices use keypad Enter with its modifier, so both keys are covered across the
            // seven sheets.
            QTest::keyClick(cancel, i % 2 ? Qt::Key_Enter : Qt::Key_Return, i % 2 ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_TRUE(test::eventually([&] { return !fx.view().sheets()->topSheet(); }));  // after the press animation
            // The cancel path must cause no default click and no save prompt.
            EXPECT_EQ(defaults.count(), 0);
            EXPECT_EQ(fx.services.prompts.saves.size(), 0u);
        }
        // Cleared after each sheet: the export round records one save, and the next sheet's cancel
        // check expects none.
        fx.services.prompts.saves.clear();
    }
    EXPECT_GE(pickers, 3);
}
