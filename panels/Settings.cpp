/*
 * A settings form that shows the program's preferences as controls and writes each control change
 * straight back to the shared Preferences store. build() creates every control once, connects each
 * one to a preference key, and then calls reload(). reload() re-reads every key with the controls'
 * signals blocked, so showing a value never writes it back. It runs after every
 * Preferences::changed, on each activation of the window, and after each device refresh. Device
 * lists come from a scan on a detached thread, and a 100 ms timer polls the shared flag that the
 * scan sets when it finishes.
 */
#include "panels/Settings.h"

#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

#include "model/AppPaths.h"
#include "model/EnumTraits.h"
#include "model/ExportFormat.h"
#include "model/Localization.h"
#include "model/LoudnessTarget.h"
#include "model/NumberFormat.h"
#include "model/RecordingPreferences.h"
#include "panels/PanelSupport.h"
#include "processing/ExportPipeline.h"
#include "store/Preferences.h"
#include "store/StudioStore.h"
#include "transport/AudioBackend.h"
#include "widgets/Accessibility.h"
#include "widgets/Eliding.h"
#include "widgets/Fonts.h"
#include "widgets/Icons.h"
#include "widgets/Palette.h"
#include "widgets/WrappingCheckBox.h"

namespace tessoral {

namespace {

using panels::qs;

// The keys the window writes, and what each shows while it is absent.
constexpr const char* kInputKey = AudioDevices::kInputDeviceKey;
constexpr const char* kOutputKey = AudioDevices::kOutputDeviceKey;
constexpr const char* kCountdownKey = RecordingPreferences::kCountdownKey;
// Keys without a constant elsewhere are spelled out here; reload() supplies the value each control
// shows while its key is absent.
constexpr const char* kFollowKey = "playback.follow";
constexpr const char* kFormatKey = "export.default.format";
constexpr const char* kLoudnessKey = "export.default.loudness";
constexpr const char* kSampleRateKey = "export.default.samplerate";
constexpr const char* kDitherKey = "export.default.dither";
constexpr const char* kAutosaveKey = "project.autosave";
constexpr const char* kOverdubKey = RecordingPreferences::kPlayProjectKey;
constexpr const char* kPreRollKey = RecordingPreferences::kPreRollKey;
constexpr const char* kLatencyKey = RecordingPreferences::kLatencyKey;
constexpr const char* kMonitorKey = RecordingPreferences::kMonitorKey;
constexpr const char* kMonitorLevelKey = RecordingPreferences::kMonitorLevelKey;
constexpr const char* kLanguageKey = Localization::kInterfaceLanguageKey;

// A stored level of 0.8 maps to slider value 800, and one arrow step of 10 is one percent.
constexpr int kLevelSteps = 1000;  // the monitoring level slider's resolution
constexpr int kMargin = 16;        // around the sections
constexpr int kSectionMargin = 12; // inside a section
// The width of a note: wrapped labels take their height from it (a height for the width given by
// the layout would be lost in the nested sections).
constexpr int kNoteWidth = SettingsView::kWidth - 2 * kMargin - 2 * kSectionMargin - 6;  // 6: the group frame

// One group of the form: rows top to bottom; a labelled row puts its control after the label.
struct Section {
    // The vertical layout inside one group box; Section is a small handle copied by value, so
    // adding rows always goes to that box.
    QVBoxLayout* rows;
    void addRow(QWidget* widget) const { rows->addWidget(widget); }
    // The label is parented to the control's parent and made its buddy, so its mnemonic focuses
    // the control; pickers also get the label as their accessible name, and the control takes the
    // remaining width (stretch 1).
    void addRow(const QString& label, QWidget* control) const {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* text = new QLabel(label, control->parentWidget());
        text->setBuddy(control);
        if (auto* picker = qobject_cast<QComboBox*>(control)) accessibility::labelPicker(picker, label);
        row->addWidget(text);
        row->addWidget(control, 1);
        rows->addLayout(row);
    }
};

// The width is fixed so heightForWidth gives a real height; the max with 0 guards the -1 that
// heightForWidth returns when no height is known. Callers that change the text must recompute this
// minimum height.
QLabel* note(const QString& text, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(Fonts::ui(11));
    l->setWordWrap(true);
    l->setFixedWidth(kNoteWidth);
    l->setMinimumHeight(std::max(0, l->heightForWidth(kNoteWidth)));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// Recolours a label whose meaning changes after creation, such as the language note and the
// devices note.
void setColor(QLabel* l, const QColor& color) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
}

// A warning line: the symbol and the text, 11 px, orange. One label (the symbol is its child in
// its left margin), so the wrapped text keeps its height in the form.
QLabel* warning(const QString& symbol, const QString& text, QWidget* parent) {
    // The 18 px left margin leaves room for the 14 px icon placed at x 0.
    auto* label = note(text, panels::orange(), parent);
    label->setContentsMargins(18, 0, 0, 0);
    // The margin narrows the text, so the wrapped height is measured again.
    label->setMinimumHeight(std::max(0, label->heightForWidth(kNoteWidth)));
    auto* icon = new QLabel(label);
    // The pixmap uses the parent's device pixel ratio so the icon stays sharp on high-density
    // screens.
    icon->setPixmap(Icons::pixmap(symbol, panels::orange(), 12, parent->devicePixelRatioF()));
    icon->setGeometry(0, 1, 14, 14);
    return label;
}

// A fixed 40 px right-aligned monospaced label, so changing digits do not shift the slider beside
// it.
QLabel* valueLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFont(Fonts::mono(11));
    l->setFixedWidth(40);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

// Selects the entry holding `value`; none when no entry holds it (or there is no value).
void select(QComboBox* picker, const std::optional<QVariant>& value) {
    // findData gives -1 when no entry matches, and index -1 leaves the picker showing nothing.
    const int index = value ? picker->findData(*value) : -1;
    if (picker->currentIndex() != index) picker->setCurrentIndex(index);
}

// Three cases: an absent key gives the fallback, a string gives that string, and any other stored
// value gives no choice. For example, a number stored under the format key leaves the format
// picker empty.
std::optional<QVariant> stringChoice(const Defaults& d, const char* key, const char* fallback) {
    if (!d.value(key)) return QVariant(QString::fromUtf8(fallback));
    if (auto s = d.string(key)) return QVariant(qs(*s));
    return std::nullopt;
}

// Only finite whole numbers within ±1e9 pass, so the int cast cannot overflow. 3.0 selects the "3
// секунды" entry, while 2.5 or 1e12 give no choice and an empty picker.
std::optional<QVariant> intChoice(const Defaults& d, const char* key, int fallback) {
    if (!d.value(key)) return QVariant(fallback);
    const auto n = d.number(key);
    if (!n || !std::isfinite(*n) || *n != std::floor(*n) || std::abs(*n) > 1e9) return std::nullopt;
    return QVariant(static_cast<int>(*n));
}

// Falls back whenever boolean() yields no value for the key.
bool flag(const Defaults& d, const char* key, bool fallback) { return d.boolean(key).value_or(fallback); }

// Changes the box only when the state differs.
void setChecked(QCheckBox* box, bool on) {
    if (box->isChecked() != on) box->setChecked(on);
}

// What assistive technology reads of the monitoring level: the percent shown beside the slider,
// not the slider's finer steps.
class LevelSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit LevelSliderAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
    // Serves the value interface from this same object and leaves every other interface to the
    // widget base.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // Slider value 800 becomes 0.8 and reads as the same text as the value label, for example
        // "80 %".
        if (t == QAccessible::Value) return SettingsView::levelText(slider()->value() / double(kLevelSteps));
        return QAccessibleWidget::text(t);
    }
    // 800 steps × 100 / 1000 = 80 percent.
    QVariant currentValue() const override { return slider()->value() * 100.0 / kLevelSteps; }
    void setCurrentValue(const QVariant& value) override {
        // The percent is clamped to 0..100 and scaled to steps, so 42.4 becomes 424. setValue
        // emits valueChanged, and that writes the level to the preferences.
        slider()->setValue(static_cast<int>(std::llround(std::clamp(value.toDouble(), 0.0, 100.0) * kLevelSteps / 100.0)));
    }
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }

private:
    // widget() is the slider given to the constructor, so the static cast holds.
    QSlider* slider() const { return static_cast<QSlider*>(widget()); }
};

// Installed as a factory for every object; objects other than the slider named in build() get
// nullptr, so the default interfaces apply to them.
QAccessibleInterface* levelSliderAccessible(const QString&, QObject* object) {
    auto* slider = qobject_cast<QSlider*>(object);
    if (slider && slider->objectName() == QLatin1String("monitorLevelSlider")) return new LevelSliderAccessible(slider);
    return nullptr;
}

}  // namespace

// Uses the given preferences and backend as they are; all the form work is in build().
SettingsView::SettingsView(Preferences& preferences, AudioBackend* backend, std::filesystem::path dataFolder,
                           QWidget* parent)
    : QWidget(parent), prefs_(preferences), backend_(backend) {
    build(dataFolder);
}

// Reuses the Preferences already tied to the store's defaults if Preferences::of finds one,
// otherwise owns a new one. prefs_ refers to whichever is used, so ownPreferences_ must be
// declared before prefs_ to be set up first.
SettingsView::SettingsView(StudioStore& store, QWidget* parent)
    : QWidget(parent),
      ownPreferences_(Preferences::of(*store.services().defaults)
                          ? nullptr
                          : std::make_unique<Preferences>(*store.services().defaults)),
      prefs_(ownPreferences_ ? *ownPreferences_ : *Preferences::of(*store.services().defaults)),
      backend_(store.services().backend) {
    // Without a data folder from the store, the application's default data folder is shown in the
    // autosave note.
    build(store.services().dataFolder.value_or(AppPaths::dataFolder()));
}

SettingsView::~SettingsView() = default;

// Formats whole milliseconds and adds '+' unless the text starts with '-': 12 gives "+12" and -5
// gives "-5".
QString SettingsView::latencyText(double milliseconds) {
    std::string text = num::fixed(milliseconds, 0);
    if (text.empty() || text.front() != '-') text.insert(text.begin(), '+');
    return qs(text);
}

// Non-finite levels show 0, and the clamp keeps llround in range; 0.8 gives 80 followed by " %".
QString SettingsView::levelText(double level) {
    const double percent = std::isfinite(level) ? std::clamp(level * 100.0, -1e9, 1e9) : 0.0;
    return qs(num::integer(std::llround(percent)) + " %");
}

// Order matters: controls first, then the connections, then the pickers are filled and reload()
// sets every value with signals blocked.
void SettingsView::build(const std::filesystem::path& dataFolder) {
    setObjectName(QStringLiteral("settingsView"));
    setMinimumWidth(kWidth);
    {
        // Records the language in force when the window opened, normalised through languageChoice;
        // an unknown stored value counts as "system". reload() compares against this to decide
        // whether a restart note is needed.
        const std::string stored = prefs_.string(kLanguageKey).value_or("system");
        const auto choice = Localization::languageChoice(stored);
        launchLanguage_ = qs(std::string(Localization::rawValue(choice.value_or(LanguageChoice::system))));
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(14);
    // Each call appends a new group box to the column; reassigning form sends the following rows
    // into the newest box.
    auto section = [this, column](const QString& title) {
        auto* box = new QGroupBox(title, this);
        auto* rows = new QVBoxLayout(box);
        rows->setSpacing(8);
        rows->setContentsMargins(kSectionMargin, 10, kSectionMargin, 10);
        column->addWidget(box);
        return Section{rows};
    };
    auto combo = [this](const char* name) {
        // A long device name ends in "…" rather than widening the form.
        auto* c = new ElidingComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(12);
        return c;
    };
    // A fixed width gives the wrapped text a measurable height, as with notes.
    auto toggle = [this](const std::string& text, const char* name) {
        // A long text wraps at the form's width.
        auto* b = new WrappingCheckBox(qs(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedWidth(kNoteWidth);
        b->setMinimumHeight(b->heightForWidth(kNoteWidth));
        return b;
    };
    const QColor secondary = Palette::secondaryText();

    // 1. Language.
    Section form = section(QString());
    language_ = combo("languagePicker");
    // The item data "system", "ru" and "en" are the raw values stored under the language key and
    // matched by reload().
    language_->addItem(qs(L("Системный")), QStringLiteral("system"));
    language_->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
    language_->addItem(QStringLiteral("English"), QStringLiteral("en"));
    form.addRow(QStringLiteral("Язык / Language"), language_);
    languageNote_ = note(QString(), secondary, this);
    form.addRow(languageNote_);

    // 2. Recording.
    form = section(qs(L("Запись")));
    input_ = combo("microphonePicker");
    form.addRow(qs(L("Микрофон")), input_);
    // reload() shows this only when the stored microphone is missing from the scanned inputs.
    micWarning_ = warning(QStringLiteral("exclamationmark.triangle.fill"),
                          qs(L("Сохранённый микрофон сейчас не подключён. Подключите его или выберите другой.")), this);
    form.addRow(micWarning_);
    countdown_ = combo("countdownPicker");
    // The data 0, 1 and 3 are matched by intChoice; a stored 2 would leave the picker empty.
    countdown_->addItem(qs(L("Выключен")), 0);
    countdown_->addItem(qs(L("1 секунда")), 1);
    countdown_->addItem(qs(L("3 секунды")), 3);
    form.addRow(qs(L("Отсчёт перед записью")), countdown_);
    overdub_ = toggle(L("Воспроизводить проект во время записи"), "overdubToggle");
    form.addRow(overdub_);
    preRoll_ = combo("preRollPicker");
    // Entries 0 through 3, with 0 as its own label; reload() selects 2 while the key is absent.
    for (int n = 0; n <= 3; ++n)
        preRoll_->addItem(n == 0 ? qs(L("Выключена")) : qs(L("{0} с", n)), n);
    form.addRow(qs(L("Предзапись")), preRoll_);
    form.addRow(note(qs(L("Если есть выделение, запись идёт только внутри него (панч-ин): проект начинает звучать "
                           "раньше на время предзаписи, запись останавливается в конце выделения.")),
                      secondary, this));
    {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(qs(L("Коррекция задержки, мс")), row));
        latency_ = new QSlider(Qt::Horizontal, row);
        latency_->setObjectName(QStringLiteral("latencySlider"));
        latency_->setAccessibleName(qs(L("Коррекция задержки, мс")));
        // reload() clamps stored values into ±200, but the value label shows the stored number:
        // 350 puts the slider at 200 and reads "+350".
        latency_->setRange(-200, 200);
        latency_->setSingleStep(1);
        latency_->setPageStep(10);
        h->addWidget(latency_, 1);
        latencyValue_ = valueLabel(row);
        h->addWidget(latencyValue_);
        form.addRow(row);
    }
    form.addRow(note(qs(L("Задержка устройств учитывается автоматически. Если дубль всё равно опаздывает, "
                           "увеличьте значение; если спешит — уменьшите.")),
                      secondary, this));
    // reload() shows the level row and the headphones warning only while this is on.
    monitor_ = toggle(L("Слышать микрофон во время записи"), "monitorToggle");
    form.addRow(monitor_);
    {
        monitorRow_ = new QWidget(this);
        auto* h = new QHBoxLayout(monitorRow_);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel(qs(L("Громкость мониторинга")), monitorRow_));
        // The static local runs installFactory once per process, however many forms are built; the
        // comma expression yields true so it has something to store.
        static const bool accessible = (QAccessible::installFactory(levelSliderAccessible), true);
        (void)accessible;
        monitorLevel_ = new QSlider(Qt::Horizontal, monitorRow_);
        monitorLevel_->setObjectName(QStringLiteral("monitorLevelSlider"));
        monitorLevel_->setAccessibleName(qs(L("Громкость мониторинга")));
        monitorLevel_->setRange(0, kLevelSteps);
        // An arrow moves a hundredth of the range and a page a tenth, as every other slider does.
        monitorLevel_->setSingleStep(kLevelSteps / 100);
        monitorLevel_->setPageStep(kLevelSteps / 10);
        h->addWidget(monitorLevel_, 1);
        monitorLevelValue_ = valueLabel(monitorRow_);
        h->addWidget(monitorLevelValue_);
        form.addRow(monitorRow_);
        headphones_ = warning(QStringLiteral("headphones"),
                              qs(L("Используйте наушники: через динамики микрофон создаст обратную связь (свист).")),
                              this);
        form.addRow(headphones_);
    }

    // 3. Playback.
    form = section(qs(L("Воспроизведение#settings")));
    output_ = combo("outputPicker");
    form.addRow(qs(L("Устройство вывода")), output_);
    follow_ = toggle(L("Следовать за курсором при воспроизведении"), "followToggle");
    form.addRow(follow_);

    // 4. Export defaults.
    form = section(qs(L("Экспорт по умолчанию")));
    format_ = combo("formatPicker");
    // Item data are the formats' raw values; the "wav24" default in reload() must be one of them.
    for (const ExportFormat f : allCases<ExportFormat>())
        format_->addItem(qs(title(f)), qs(std::string(rawValue(f))));
    form.addRow(qs(L("Формат")), format_);
    loudness_ = combo("loudnessPicker");
    for (const LoudnessTarget t : allCases<LoudnessTarget>())
        loudness_->addItem(qs(title(t)), qs(std::string(rawValue(t))));
    form.addRow(qs(L("Громкость")), loudness_);
    sampleRate_ = combo("sampleRatePicker");
    // Integer data, so write() stores these as numbers; the default is 48000.
    sampleRate_->addItem(qs(L("44,1 кГц")), 44100);
    sampleRate_->addItem(qs(L("48 кГц")), 48000);
    sampleRate_->addItem(qs(L("96 кГц")), 96000);
    form.addRow(qs(L("Частота#samplerate")), sampleRate_);
    dither_ = toggle(L("Дизеринг TPDF для WAV 16 бит"), "ditherToggle");
    form.addRow(dither_);

    // 5. Project.
    form = section(qs(L("Проект")));
    autosave_ = toggle(L("Автосохранение копии восстановления (раз в минуту)"), "autosaveToggle");
    form.addRow(autosave_);
    // Shows the data folder the form was built with.
    autosaveNote_ = note(qs(L("Копия хранится в {0} и предлагается к восстановлению, если приложение закрылось "
                              "нештатно. Файл проекта на диске не перезаписывается.",
                              dataFolder.string())),
                         secondary, this);
    form.addRow(autosaveNote_);

    // 6. Devices.
    form = section(QString());
    {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        refresh_ = new QPushButton(qs(L("Обновить список устройств")), row);
        refresh_->setObjectName(QStringLiteral("refreshDevices"));
        // Without auto-default, Enter in the form does not press this button.
        refresh_->setAutoDefault(false);
        h->addWidget(refresh_);
        h->addStretch(1);
        form.addRow(row);
    }
    devicesNote_ = note(QString(), secondary, this);
    form.addRow(devicesNote_);
    // Sets the note's text and colour before any scan has started.
    showDevicesNote();

    // Writes: every change of a control, each slider step included.
    connect(language_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        const QString raw = language_->itemData(index).toString();
        // Stores the raw value, then passes the parsed choice on; an unknown value is treated as
        // system.
        prefs_.set(kLanguageKey, raw.toStdString());
        Localization::applyAppleLanguages(Localization::languageChoice(raw.toStdString()).value_or(LanguageChoice::system),
                                          prefs_);
    });
    // Device items carry the device uid as a string, with an empty string for the system entry, so
    // write() stores strings here.
    connect(input_, &QComboBox::currentIndexChanged, this,
            [this](int i) { if (i >= 0) write(kInputKey, input_->itemData(i)); });
    connect(output_, &QComboBox::currentIndexChanged, this,
            [this](int i) { if (i >= 0) write(kOutputKey, output_->itemData(i)); });
    connect(countdown_, &QComboBox::currentIndexChanged, this,
            [this](int i) { if (i >= 0) write(kCountdownKey, countdown_->itemData(i)); });
    connect(preRoll_, &QComboBox::currentIndexChanged, this,
            [this](int i) { if (i >= 0) write(kPreRollKey, preRoll_->itemData(i)); });
    connect(format_, &QComboBox::currentIndexChanged, this,
            [this](int i) { if (i >= 0) write(kFormatKey, format_->itemData(i)); });
    connect(loudness_, &QComboBox::currentIndexChanged, this,
            [this](int i) { if (i >= 0) write(kLoudnessKey, loudness_->itemData(i)); });
    connect(sampleRate_, &QComboBox::currentIndexChanged, this,
            [this](int i) { if (i >= 0) write(kSampleRateKey, sampleRate_->itemData(i)); });
    connect(overdub_, &QCheckBox::toggled, this, [this](bool on) { prefs_.set(kOverdubKey, on); });
    connect(monitor_, &QCheckBox::toggled, this, [this](bool on) { prefs_.set(kMonitorKey, on); });
    connect(follow_, &QCheckBox::toggled, this, [this](bool on) { prefs_.set(kFollowKey, on); });
    connect(dither_, &QCheckBox::toggled, this, [this](bool on) { prefs_.set(kDitherKey, on); });
    connect(autosave_, &QCheckBox::toggled, this, [this](bool on) { prefs_.set(kAutosaveKey, on); });
    // Every drag step writes, and each write triggers reload() through Preferences::changed.
    connect(latency_, &QSlider::valueChanged, this,
            [this](int ms) { prefs_.set(kLatencyKey, static_cast<double>(ms)); });
    connect(monitorLevel_, &QSlider::valueChanged, this,
            [this](int step) { prefs_.set(kMonitorLevelKey, static_cast<double>(step) / kLevelSteps); });
    connect(refresh_, &QPushButton::clicked, this, &SettingsView::refreshDevices);
    // Any preference change, including this form's own writes, re-syncs the controls. The loop
    // ends there because reload() blocks their signals.
    connect(&prefs_, &Preferences::changed, this, &SettingsView::reload);

    // Fills from whatever lists the view holds now; refreshDevices() re-reads them when the form
    // is shown.
    fillDevicePicker(input_, inputs_, qs(L("Системный по умолчанию")));
    fillDevicePicker(output_, outputs_, qs(L("Системное по умолчанию")));
    reload();
}

// Int data (countdown, pre-roll, sample rate) is stored as an integer; everything else is stored
// as its string form.
void SettingsView::write(const std::string& key, const QVariant& value) {
    if (value.typeId() == QMetaType::Int) prefs_.set(key, static_cast<long long>(value.toInt()));
    else prefs_.set(key, value.toString().toStdString());
}

void SettingsView::fillDevicePicker(QComboBox* picker, const std::vector<AudioDevice>& devices,
                                    const QString& systemEntry) {
    // Blocked so that clearing and refilling do not emit index changes that would overwrite the
    // stored device; reload() re-selects it afterwards.
    const QSignalBlocker block(picker);
    picker->clear();
    // An empty uid marks the system default, matching stringChoice's "" fallback when the key is
    // absent.
    picker->addItem(systemEntry, QString());
    for (const AudioDevice& d : devices) picker->addItem(qs(d.name), qs(d.uid));
}

// Shows the lists it already has, then starts a scan unless there is no backend or a scan is still
// running.
void SettingsView::refreshDevices() {
    showDevices();  // the last known lists until the scan lands
    if (!backend_ || scanLanded_) return;
    // On a thread of its own, left to itself should the program end first: a sound server that
    // does not answer keeps a scan waiting for minutes. It holds nothing of this window.
    auto landed = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([scan = backend_->scanner(), landed] {
            scan();  // refused while a stream is open: the lists are read again anyway
            landed->store(true);
        }).detach();
    } catch (const std::system_error&) {
        // If the thread cannot start, the lists stay as shown and no scan is recorded.
        return;
    }
    scanLanded_ = std::move(landed);
    showDevicesNote();
    // The timer is created on first use and reused. When the flag turns true, it clears
    // scanLanded_ so a later refresh can scan again, stops itself and reads the new lists.
    if (!scanWatch_) {
        scanWatch_ = new QTimer(this);
        scanWatch_->setInterval(100);
        connect(scanWatch_, &QTimer::timeout, this, [this] {
            if (!scanLanded_ || !scanLanded_->load()) return;
            scanLanded_.reset();
            scanWatch_->stop();
            showDevices();
        });
    }
    scanWatch_->start();
}

void SettingsView::showDevicesNote() {
    // Until the scan lands the lists may be empty or old: a sound server can keep it minutes.
    // One that is not running brings no device: the lists say nothing of it, the note does.
    const bool gone = !scanning() && backend_ && backend_->soundServerGone();
    const QString text =
        scanning() ? qs(L("Идёт поиск звуковых устройств: списки заполнятся, когда он закончится. "
                          "Звук не покидает этот компьютер."))
        : gone     ? qs(L("Звуковой сервер не запущен. Запустите его и попробуйте ещё раз."))
                   : qs(L("Микрофон и устройство вывода применяются со следующей записи или воспроизведения. "
                          "Звук не покидает этот компьютер."));
    devicesNote_->setText(text);
    // The text changes, so its wrapped height is measured again.
    devicesNote_->setMinimumHeight(std::max(0, devicesNote_->heightForWidth(kNoteWidth)));
    setColor(devicesNote_, gone ? panels::orange() : Palette::secondaryText());
}

// Re-reads both lists from the backend, or keeps the old ones without a backend. Refilling clears
// the pickers, so reload() selects the stored devices again.
void SettingsView::showDevices() {
    if (backend_) {
        inputs_ = AudioDevices::devices(*backend_, AudioDeviceScope::input);
        outputs_ = AudioDevices::devices(*backend_, AudioDeviceScope::output);
    }
    fillDevicePicker(input_, inputs_, qs(L("Системный по умолчанию")));
    fillDevicePicker(output_, outputs_, qs(L("Системное по умолчанию")));
    showDevicesNote();
    reload();
}

// Blocks the signals of all 15 writing controls until it returns, so showing the stored values
// never writes them back.
void SettingsView::reload() {
    const Defaults& d = prefs_;
    const QSignalBlocker blocks[] = {QSignalBlocker(language_), QSignalBlocker(input_),     QSignalBlocker(output_),
                                     QSignalBlocker(countdown_), QSignalBlocker(preRoll_), QSignalBlocker(format_),
                                     QSignalBlocker(loudness_),  QSignalBlocker(sampleRate_), QSignalBlocker(overdub_),
                                     QSignalBlocker(monitor_),   QSignalBlocker(follow_),  QSignalBlocker(dither_),
                                     QSignalBlocker(autosave_),  QSignalBlocker(latency_), QSignalBlocker(monitorLevel_)};
    (void)blocks;

    // Language and its note.
    const std::optional<QVariant> language = stringChoice(d, kLanguageKey, "system");
    select(language_, language);
    // A choice equal to the launch language gets the grey explanation; any other gets the orange
    // restart note. For example, launching with "system" and picking "en" shows the restart note.
    const bool atLaunch = language && language->toString() == launchLanguage_;
    const QString languageText = (atLaunch ? qs(L("Системный — язык системы: русский, если он первый в списке языков, "
                                           "иначе английский."))
                                    : qs(L("Язык сменится после перезапуска Tessoral.")));
    // The height is measured only when the text actually changes.
    if (languageNote_->text() != languageText) {
        languageNote_->setText(languageText);
        languageNote_->setMinimumHeight(std::max(0, languageNote_->heightForWidth(kNoteWidth)));
    }
    setColor(languageNote_, atLaunch ? Palette::secondaryText() : panels::orange());

    // Devices.
    const std::optional<QVariant> input = stringChoice(d, kInputKey, "");
    select(input_, input);
    const QString inputUID = input ? input->toString() : QString();
    // An empty uid, or no string choice at all, means the system default, which never warns;
    // otherwise the warning shows when no scanned input has the stored uid.
    bool found = inputUID.isEmpty();
    for (const AudioDevice& dev : inputs_) found = found || qs(dev.uid) == inputUID;
    micWarning_->setVisible(!found);
    select(output_, stringChoice(d, kOutputKey, ""));

    // Recording.
    select(countdown_, intChoice(d, kCountdownKey, 0));
    setChecked(overdub_, flag(d, kOverdubKey, true));
    select(preRoll_, intChoice(d, kPreRollKey, 2));
    const double latency = d.number(kLatencyKey).value_or(0.0);
    const double shownLatency = std::isfinite(latency) ? latency : 0.0;
    // The first clamp keeps llround in range; the second fits the slider's ±200.
    latency_->setValue(static_cast<int>(std::clamp(std::llround(std::clamp(shownLatency, -1e6, 1e6)), -200LL, 200LL)));
    latencyValue_->setText(latencyText(shownLatency));
    const bool monitoring = flag(d, kMonitorKey, false);
    setChecked(monitor_, monitoring);
    monitorRow_->setVisible(monitoring);
    headphones_->setVisible(monitoring);
    // Defaults to 0.8 and replaces non-finite values with it; the slider is clamped to 0..1 but
    // the label is not, so 1.5 reads "150 %".
    const double level = d.number(kMonitorLevelKey).value_or(0.8);
    const double shownLevel = std::isfinite(level) ? level : 0.8;
    monitorLevel_->setValue(static_cast<int>(std::llround(std::clamp(shownLevel, 0.0, 1.0) * kLevelSteps)));
    monitorLevelValue_->setText(levelText(shownLevel));

    // Playback, export, project.
    setChecked(follow_, flag(d, kFollowKey, true));
    // These fallbacks must equal item data added in build(), or the pickers stay empty.
    select(format_, stringChoice(d, kFormatKey, "wav24"));
    select(loudness_, stringChoice(d, kLoudnessKey, "peak"));
    select(sampleRate_, intChoice(d, kSampleRateKey, 48000));
    setChecked(dither_, flag(d, kDitherKey, true));
    setChecked(autosave_, flag(d, kAutosaveKey, true));
}

// Every showing starts a device refresh, and that refresh ends in a reload().
void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refilled at each showing; refreshDevices() reads every key again too.
    refreshDevices();
}

void SettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Re-reads every key whenever the window becomes active.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) reload();
}

}  // namespace tessoral
