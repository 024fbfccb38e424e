// The settings window over real settings in a temporary INI file: first-start defaults, every
// control writing its key with its type, values outside a picker's choices left alone, the
// language note, the missing microphone and the device refresh.

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>


#include <gtest/gtest.h>

#include "ProcessingPanelsSupport.h"
#include "model/Localization.h"
#include "panels/PanelSupport.h"
#include "panels/Settings.h"
#include "store/Preferences.h"
#include "store/SettingsDefaults.h"
#include "support/store/CommaDecimalLocale.h"
#include "widgets/Palette.h"
#include "support/store/EventLoop.h"

using namespace tessoral;
using namespace tessoral::test;

namespace {

// The channel counts decide the picker: a device with inputs appears among the microphones and one
// with outputs among the outputs. The HDMI device, with 0 inputs, shows only as an output.
BackendDevice device(std::uint32_t id, const std::string& uid, const std::string& name, int in, int out) {
    BackendDevice d;
    d.id = id;
    d.uid = uid;
    d.name = name;
    d.inputChannels = in;
    d.outputChannels = out;
    return d;
}

// Settings live in an INI file inside a temporary folder. prefs reads and writes through settings,
// and the manual backend reports only the devices it is given.
class SettingsTest : public ::testing::Test {
protected:
    TemporaryFolder config;
    std::string file = (config.path() / "Tessoral" / "Tessoral.conf").string();
    SettingsDefaults settings{file};
    Preferences prefs{settings};
    NullAudioBackend backend{NullAudioBackend::Mode::manual};
    // The view is built only in build(), so a test can first seed the file or the backend.
    std::unique_ptr<SettingsView> view;

    void SetUp() override {
        backend.setDevices({device(1, "alsa/Built-in", "Встроенный", 2, 2), device(2, "alsa/HDMI", "HDMI", 0, 2)});
    }
    void build() {
        // The data folder passed here is what the autosave note shows.
        view = std::make_unique<SettingsView>(prefs, &backend, "/home/u/.local/share/Tessoral");
        view->show();
    }
    QString noteText() const { return view->languageNote()->text(); }
    QColor noteColor() const { return view->languageNote()->palette().color(QPalette::WindowText); }
};

TEST_F(SettingsTest, FirstStartShowsTheDefaults) {
    build();
    EXPECT_EQ(view->microphonePicker()->currentText(), qs(L("Системный по умолчанию")));
    EXPECT_EQ(view->microphonePicker()->count(), 2);  // the default and the one input
    EXPECT_EQ(view->outputPicker()->currentText(), qs(L("Системное по умолчанию")));
    // The system default plus the two output devices.
    EXPECT_EQ(view->outputPicker()->count(), 3);
    EXPECT_TRUE(view->microphoneWarning()->isHidden());
    EXPECT_EQ(view->countdownPicker()->currentText(), qs(L("Выключен")));
    EXPECT_TRUE(view->overdubToggle()->isChecked());
    // A pre-roll of 2 seconds is the first-start choice.
    EXPECT_EQ(view->preRollPicker()->currentText(), qs(L("{0} с", 2)));
    EXPECT_EQ(view->latencyValue()->text(), QStringLiteral("+0"));
    EXPECT_FALSE(view->monitorToggle()->isChecked());
    EXPECT_TRUE(view->monitorLevelRow()->isHidden());
    EXPECT_TRUE(view->headphonesWarning()->isHidden());
    EXPECT_TRUE(view->followToggle()->isChecked());
    EXPECT_EQ(view->formatPicker()->currentData().toString(), QStringLiteral("wav24"));
    EXPECT_EQ(view->loudnessPicker()->currentData().toString(), QStringLiteral("peak"));
    EXPECT_EQ(view->sampleRatePicker()->currentData().toInt(), 48000);
    EXPECT_TRUE(view->ditherToggle()->isChecked());
    EXPECT_TRUE(view->autosaveToggle()->isChecked());
    EXPECT_EQ(view->languagePicker()->currentData().toString(), QStringLiteral("system"));
    // Secondary colour marks the plain note; orange marks one that needs a restart.
    EXPECT_EQ(noteColor(), Palette::secondaryText());
    EXPECT_TRUE(noteText().contains(qs(L("Системный — язык системы: русский, если он первый в списке языков, иначе английский."))));
    EXPECT_TRUE(view->autosaveNote()->text().contains(QStringLiteral("/home/u/.local/share/Tessoral")));
    // Showing writes nothing.
    EXPECT_FALSE(settings.value("record.countdown"));
    EXPECT_FALSE(settings.value("interfaceLanguage"));
}

TEST_F(SettingsTest, LatencyAndMonitoringLevelTexts) {
    // The texts and stored numbers below are checked with CommaDecimalLocale in effect.
    const CommaDecimalLocale comma(config.path());
    build();
    // The latency slider spans -200 to +200 ms, and zero is shown with a plus sign.
    view->latencySlider()->setValue(-200);
    EXPECT_EQ(view->latencyValue()->text(), QStringLiteral("-200"));
    // Every slider value is written at once; number returns an optional, compared here with a
    // double.
    EXPECT_EQ(settings.number("record.latency.ms"), -200.0);
    view->latencySlider()->setValue(0);
    EXPECT_EQ(view->latencyValue()->text(), QStringLiteral("+0"));
    view->latencySlider()->setValue(200);
    EXPECT_EQ(view->latencyValue()->text(), QStringLiteral("+200"));
    // Each step is written, as a whole number of milliseconds.
    view->latencySlider()->setValue(37);
    EXPECT_EQ(settings.integer("record.latency.ms"), 37);

    view->monitorToggle()->setChecked(true);
    EXPECT_FALSE(view->monitorLevelRow()->isHidden());
    EXPECT_FALSE(view->headphonesWarning()->isHidden());
    // A change made through prefs reaches the open view: 0.125 is 12.5%, shown rounded as "13 %".
    prefs.set("record.monitor.level", 0.125);
    EXPECT_EQ(view->monitorLevelValue()->text(), QStringLiteral("13 %"));
    // The level slider counts thousandths: 456 is 0.456, shown as "46 %".
    view->monitorLevelSlider()->setValue(456);
    EXPECT_EQ(settings.number("record.monitor.level"), 0.456);
    EXPECT_EQ(view->monitorLevelValue()->text(), QStringLiteral("46 %"));
    // Assistive technology reads and sets the percent shown, not the slider's steps.
    QAccessibleInterface* level = QAccessible::queryAccessibleInterface(view->monitorLevelSlider());
    EXPECT_EQ(level->text(QAccessible::Value), QStringLiteral("46 %"));
    // The accessible value is the percent, 45.6, not the slider's 456.
    EXPECT_DOUBLE_EQ(level->valueInterface()->currentValue().toDouble(), 45.6);
    level->valueInterface()->setCurrentValue(45.7);
    EXPECT_EQ(settings.number("record.monitor.level"), 0.457);
    // An arrow moves ten thousandths, 1%: 0.457 becomes 0.467, shown as "47 %".
    QTest::keyClick(view->monitorLevelSlider(), Qt::Key_Right);
    EXPECT_EQ(view->monitorLevelValue()->text(), QStringLiteral("47 %"));
    // A page moves 10% down: 0.467 - 0.1 = 0.367.
    QTest::keyClick(view->monitorLevelSlider(), Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(*settings.number("record.monitor.level"), 0.367);
    // Turning monitoring off hides the level row but keeps the stored level.
    view->monitorToggle()->setChecked(false);
    EXPECT_TRUE(view->monitorLevelRow()->isHidden());
    EXPECT_EQ(settings.number("record.monitor.level"), 0.367);
}

TEST_F(SettingsTest, ValuesOutsideThePickersStayAsTheyAre) {
    // A countdown of 5 and format "mp3" are not among the pickers' choices, so the pickers show no
    // selection.
    settings.set("record.countdown", 5LL);
    settings.set("export.default.format", std::string("mp3"));
    build();
    EXPECT_EQ(view->countdownPicker()->currentIndex(), -1);
    EXPECT_EQ(view->formatPicker()->currentIndex(), -1);
    // Other changes and closing leave them alone.
    view->ditherToggle()->setChecked(false);
    view->hide();
    view.reset();
    // A fresh reader on the same file proves the values are still on disk.
    EXPECT_EQ(SettingsDefaults(file).integer("record.countdown"), 5);
    EXPECT_EQ(SettingsDefaults(file).string("export.default.format"), "mp3");
}

TEST_F(SettingsTest, LanguageNoteFollowsThePickerAgainstTheLaunchValue) {
    build();
    // The note compares the picked language with the one in effect at launch, "system" here, so
    // picking another asks for a restart in orange.
    view->languagePicker()->setCurrentIndex(2);  // English
    EXPECT_EQ(noteText(), qs(L("Язык сменится после перезапуска Tessoral.")));
    EXPECT_EQ(noteColor(), panels::orange());
    EXPECT_EQ(settings.string("interfaceLanguage"), "en");
    // Picking a language also writes a language list whose first entry is that language.
    const auto list = settings.stringList("AppleLanguages");
    ASSERT_TRUE(list && !list->empty());
    EXPECT_EQ(list->front(), "en");
    // Going back to the launch value restores the plain note and removes the list key.
    view->languagePicker()->setCurrentIndex(0);
    EXPECT_EQ(noteColor(), Palette::secondaryText());
    EXPECT_FALSE(settings.value("AppleLanguages"));
    EXPECT_EQ(view->launchLanguage(), QStringLiteral("system"));
}

TEST_F(SettingsTest, UnknownStoredLanguageShowsNoSelectionAndTheRestartNote) {
    // "de" is not one of the choices. The launch language falls back to "system", the picker shows
    // nothing, and the stored value differs from the launch value, so the restart note shows.
    settings.set("interfaceLanguage", std::string("de"));
    build();
    EXPECT_EQ(view->launchLanguage(), QStringLiteral("system"));
    EXPECT_EQ(view->languagePicker()->currentIndex(), -1);
    EXPECT_EQ(noteColor(), panels::orange());
    EXPECT_EQ(settings.string("interfaceLanguage"), "de");
}

TEST_F(SettingsTest, MissingMicrophoneWarnsUntilARefreshFindsIt) {
    // The stored microphone is not among the devices, so the warning shows and the picker has no
    // selection.
    settings.set("input.device.uid", std::string("usb/Podcast Mic"));
    build();
    EXPECT_FALSE(view->microphoneWarning()->isHidden());
    EXPECT_EQ(view->microphonePicker()->currentIndex(), -1);
    backend.setDevices({device(1, "alsa/Built-in", "Встроенный", 2, 2), device(5, "usb/Podcast Mic", "Podcast Mic", 1, 0)});
    view->refreshButton()->click();
    EXPECT_TRUE(view->microphoneWarning()->isHidden());
    EXPECT_EQ(view->microphonePicker()->currentText(), QStringLiteral("Podcast Mic"));
    // The refresh finds the device and selects it, and the stored uid stays as it was.
    EXPECT_EQ(settings.string("input.device.uid"), "usb/Podcast Mic");
}

TEST_F(SettingsTest, AScanTheSoundServerKeepsWaitingLeavesTheWindowAndTheListsKnown) {
    // While held, the backend's scan does not return.
    backend.hold(true);
    build();  // the scan waits on its own thread
    view->refreshButton()->click();  // the known lists meanwhile
    // During the scan the pickers keep the two entries known before it.
    EXPECT_TRUE(view->scanning() && view->microphonePicker()->count() == 2);
    backend.setDevices({device(1, "alsa/Built-in", "Встроенный", 2, 2), device(5, "usb/Podcast Mic", "Podcast Mic", 1, 0)});
    backend.hold(false);
    // Releasing the hold lets the scan finish on its own thread; the new list lands afterwards.
    EXPECT_TRUE(test::eventually([&] { return !view->scanning(); }));
    EXPECT_EQ(view->microphonePicker()->count(), 3) << "what the scan found, once it lands";
    // A sound server that is not running brings no device: the note says so, until it runs again.
    const QString usual = view->devicesNote()->text();
    for (const bool gone : {true, false}) {
        // First no devices with the server gone, then the HDMI output with it running again.
        backend.setDevices(gone ? std::vector<BackendDevice>{} : std::vector{device(2, "alsa/HDMI", "HDMI", 0, 2)});
        backend.setSoundServerGone(gone);
        view->refreshButton()->click();
        EXPECT_TRUE(test::eventually([&] { return !view->scanning(); }));
        // With no device only the default output entry is left; with HDMI there are two.
        EXPECT_EQ(view->outputPicker()->count(), gone ? 1 : 2);
        EXPECT_EQ(view->devicesNote()->text(),
                  gone ? qs(L("Звуковой сервер не запущен. Запустите его и попробуйте ещё раз.")) : usual);
        EXPECT_EQ(view->devicesNote()->palette().color(QPalette::WindowText),
                  gone ? panels::orange() : Palette::secondaryText());
    }
}

TEST_F(SettingsTest, ExportWritingItsDefaultsBackShowsAtOnce) {
    build();
    // A write from elsewhere, as export does, updates the open picker at once.
    prefs.set("export.default.format", std::string("flac"));
    EXPECT_EQ(view->formatPicker()->currentData().toString(), QStringLiteral("flac"));
}

TEST_F(SettingsTest, EveryKeyReadsBackWithItsTypeFromTheFile) {
    build();
    // Index 0 is the system default in both device pickers, so 1 is the built-in input and 2 the
    // HDMI output.
    view->microphonePicker()->setCurrentIndex(1);
    view->outputPicker()->setCurrentIndex(2);
    // These indexes map to the values read back below: countdown 3, flac, podcast, 96000, pre-roll
    // 3, and a level of 500 thousandths, which is 0.5.
    view->countdownPicker()->setCurrentIndex(2);
    view->followToggle()->setChecked(false);
    view->formatPicker()->setCurrentIndex(4);
    view->loudnessPicker()->setCurrentIndex(3);
    view->sampleRatePicker()->setCurrentIndex(2);
    view->ditherToggle()->setChecked(false);
    view->autosaveToggle()->setChecked(false);
    view->overdubToggle()->setChecked(false);
    view->preRollPicker()->setCurrentIndex(3);
    view->latencySlider()->setValue(-15);
    view->monitorToggle()->setChecked(true);
    view->monitorLevelSlider()->setValue(500);
    view->languagePicker()->setCurrentIndex(1);

    // A new reader on the file checks that each key reached the disk with its type.
    const SettingsDefaults back(file);
    EXPECT_EQ(back.string("input.device.uid"), "alsa/Built-in");
    EXPECT_EQ(back.string("output.device.uid"), "alsa/HDMI");
    EXPECT_EQ(back.integer("record.countdown"), 3);
    EXPECT_EQ(back.boolean("playback.follow"), false);
    EXPECT_EQ(back.string("export.default.format"), "flac");
    EXPECT_EQ(back.string("export.default.loudness"), "podcast");
    EXPECT_EQ(back.integer("export.default.samplerate"), 96000);
    EXPECT_EQ(back.boolean("export.default.dither"), false);
    EXPECT_EQ(back.boolean("project.autosave"), false);
    EXPECT_EQ(back.boolean("record.overdub"), false);
    EXPECT_EQ(back.integer("record.preroll"), 3);
    EXPECT_EQ(back.number("record.latency.ms"), -15.0);
    EXPECT_EQ(back.boolean("record.monitor"), true);
    EXPECT_EQ(back.number("record.monitor.level"), 0.5);
    EXPECT_EQ(back.string("interfaceLanguage"), "ru");
    const auto list = back.stringList("AppleLanguages");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->front(), "ru");
    // The plain INI file holds all sixteen.
    QSettings ini(QString::fromStdString(file), QSettings::IniFormat);
    EXPECT_EQ(ini.allKeys().size(), 16);
}

}  // namespace
