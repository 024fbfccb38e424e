/*
 * Lays out a fixed-width export panel: format, sample rate, loudness target, dither, two scope
 * checkboxes, and buttons for marker ranges, cancel and export. Each control writes straight to
 * the store. `refresh` reads every value back, so the controls always follow the store's export
 * options. The constructor connects the store signals, refreshes once, and defers
 * `applyAppearanceRules` with a zero-delay timer.
 */
#include "app/inspector/ExportSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/inspector/InspectorStyle.h"
#include "model/EnumTraits.h"
#include "model/ExportFormat.h"
#include "model/Localization.h"
#include "model/LoudnessTarget.h"
#include "model/Session.h"
#include "store/StudioStore.h"
#include "widgets/Accessibility.h"
#include "widgets/SegmentedControl.h"

namespace tessoral {

namespace {

// All pickers share one fixed width, so they line up on the right edge of their rows.
constexpr int kPickerWidth = 230;

// Builds a row with the title on the left, a stretch, and the picker on the right. The layout has
// no parent, and the caller adds it with `addLayout` or `setLayout`.
QHBoxLayout* pickerRow(const QString& title, QWidget* picker, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(ui::label(title, Fonts::ui(13), Palette::primaryText(), parent));
    row->addStretch(1);
    picker->setFixedWidth(kPickerWidth);
    row->addWidget(picker);
    return row;
}

}  // namespace

QString ExportSheet::rateLabel(ExportSampleRate rate) {
    switch (rate) {
        case ExportSampleRate::hz44100: return ui::qs(L("44,1 кГц"));
        case ExportSampleRate::hz48000: return ui::qs(L("48 кГц"));
        case ExportSampleRate::hz96000: return ui::qs(L("96 кГц"));
    }
    // A value outside the three cases falls back to the 48 kHz label.
    return ui::qs(L("48 кГц"));
}

QString ExportSheet::summary(const ExportOptions& options) {
    const ExportSampleRate effective = options.effectiveSampleRate();
    // The note is appended only when the requested rate differs from `effectiveSampleRate()`. The
    // summary always names the effective rate, not the requested one.
    const std::string note = options.sampleRate != effective ? L(" (AAC — не выше 48 кГц)") : std::string();
    return ui::qs(L("Стерео, {0}{1}; пересчёт частоты — мастеринг-качество. FLAC и Apple Lossless сжимают без потерь; "
                    "AAC — компактный формат с потерями. Кодирование MP3 недоступно.",
                    rateLabel(effective).toStdString(), note));
}

ExportSheet::ExportSheet(StudioStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("exportSheet"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(20);
    // The window title doubles as the sheet's heading label on the next line.
    setWindowTitle(ui::qs(L("Экспорт аудио")));  // the sheet's title, as a reader names it
    column->addWidget(ui::label(windowTitle(), Fonts::ui(20, QFont::DemiBold), Palette::primaryText(), this));

    format_ = new QComboBox(this);
    format_->setObjectName(QStringLiteral("formatPicker"));
    accessibility::labelPicker(format_, ui::qs(L("Формат")));
    // There is one item per enum case. Each item stores the enum's integer, so `refresh` finds it
    // with `findData` rather than by position.
    for (const auto& [format, raw] : EnumTraits<ExportFormat>::cases)
        format_->addItem(ui::qs(tessoral::title(format)), static_cast<int>(format));
    connect(format_, &QComboBox::activated, this,
            [this](int i) { store_.setExportFormat(static_cast<ExportFormat>(format_->itemData(i).toInt())); });
    column->addLayout(pickerRow(ui::qs(L("Формат")), format_, this));

    QStringList rates;
    // The segment order matches `kExportSampleRates`, which `refresh` relies on when it turns the
    // store's rate into a segment index.
    for (ExportSampleRate r : kExportSampleRates) rates << rateLabel(r);
    rate_ = new SegmentedControl(rates, this);
    rate_->setObjectName(QStringLiteral("ratePicker"));
    rate_->setAccessibleName(ui::qs(L("Частота#samplerate")));
    connect(rate_, &SegmentedControl::activated, this, [this](int i) {
        // Indices outside `kExportSampleRates` are ignored, and the store is left unchanged.
        if (i >= 0 && i < static_cast<int>(kExportSampleRates.size()))
            store_.setExportSampleRate(kExportSampleRates[static_cast<std::size_t>(i)]);
    });
    column->addLayout(pickerRow(ui::qs(L("Частота#samplerate")), rate_, this));

    loudness_ = new QComboBox(this);
    loudness_->setObjectName(QStringLiteral("loudnessPicker"));
    accessibility::labelPicker(loudness_, ui::qs(L("Громкость")));
    for (const auto& [target, raw] : EnumTraits<LoudnessTarget>::cases)
        loudness_->addItem(ui::qs(tessoral::title(target)), static_cast<int>(target));
    connect(loudness_, &QComboBox::activated, this, [this](int i) {
        store_.setExportLoudness(static_cast<LoudnessTarget>(loudness_->itemData(i).toInt()));
    });
    // The loudness row is a widget so its tooltip covers both the title and the picker.
    auto* loudnessRow = new QWidget(this);
    loudnessRow->setObjectName(QStringLiteral("loudnessRow"));
    loudnessRow->setToolTip(ui::qs(L("Цели LUFS измеряются по BS.1770; если истинный пик превысит потолок (−1 dBTP, "
                                     "для ATSC −2 dBTP), включается лимитер")));
    loudnessRow->setLayout(pickerRow(ui::qs(L("Громкость")), loudness_, loudnessRow));
    column->addWidget(loudnessRow);

    dither_ = new QCheckBox(ui::qs(L("Дизеринг TPDF")), this);
    dither_->setObjectName(QStringLiteral("dither"));
    dither_->setToolTip(ui::qs(L("Треугольный шум ±1 младший разряд при переводе в 16 бит: тихие хвосты не "
                                 "превращаются в искажения")));
    // `clicked` is not emitted by `setChecked`, so `refresh` can set the check state without
    // echoing it back to the store. The other checkboxes work the same way.
    connect(dither_, &QCheckBox::clicked, this, [this](bool on) { store_.setExportDither(on); });
    column->addWidget(dither_);

    summary_ = ui::note({}, this);
    summary_->setObjectName(QStringLiteral("summary"));
    column->addWidget(summary_);

    selectionOnly_ = new QCheckBox(ui::qs(L("Только выделение")), this);
    selectionOnly_->setObjectName(QStringLiteral("selectionOnly"));
    connect(selectionOnly_, &QCheckBox::clicked, this, [this](bool on) { store_.setExportSelection(on); });
    column->addWidget(selectionOnly_);
    scope_ = new QCheckBox(this);
    scope_->setObjectName(QStringLiteral("scope"));
    connect(scope_, &QCheckBox::clicked, this, [this](bool on) { store_.setExportSelectedTrack(on); });
    column->addWidget(scope_);

    auto* buttons = new QHBoxLayout;
    markers_ = new QPushButton(ui::qs(L("Диапазоны маркеров…")), this);
    markers_->setObjectName(QStringLiteral("markerRanges"));
    // Only `export_` is the default button, so Return triggers export and not the other two
    // buttons.
    markers_->setAutoDefault(false);
    markers_->setToolTip(
        ui::qs(L("Отдельный файл для каждого маркера-диапазона с этими настройками: «01 Название»")));
    connect(markers_, &QPushButton::clicked, this, [this] { store_.exportMarkerRanges(); });
    cancel_ = new QPushButton(ui::qs(L("Отмена")), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { store_.setShowExport(false); });
    export_ = new QPushButton(ui::qs(L("Экспортировать")), this);
    export_->setObjectName(QStringLiteral("export"));
    export_->setDefault(true);
    ui::makeProminent(export_);
    connect(export_, &QPushButton::clicked, this, [this] { store_.exportMix(); });
    buttons->addWidget(markers_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(export_);
    column->addLayout(buttons);

    // The list includes the selection, clip, lane and mode signals, because they change which
    // scope checkboxes are enabled and what they say.
    for (auto signal : {&StudioStore::exportFormatChanged, &StudioStore::exportSampleRateChanged,
                        &StudioStore::exportLoudnessChanged, &StudioStore::exportDitherChanged,
                        &StudioStore::exportSelectionChanged, &StudioStore::exportSelectedTrackChanged,
                        &StudioStore::selectionChanged, &StudioStore::selectedIDChanged,
                        &StudioStore::selectedLaneIDChanged, &StudioStore::editorModeChanged,
                        &StudioStore::sessionChanged})
        connect(&store_, signal, this, &ExportSheet::refresh);
    refresh();
    // The sheet is made while the store turns `showExport` on, before it reloads the saved
    // defaults: the opening rules run once that has happened.
    QTimer::singleShot(0, this, &ExportSheet::applyAppearanceRules);
}

void ExportSheet::applyAppearanceRules() {
    // Turns "selection only" off when there is no selection. Track- or clip-only is set to true
    // only in waveform mode with a selected clip, and to false otherwise, whatever was saved.
    if (!store_.selection()) store_.setExportSelection(false);
    store_.setExportSelectedTrack(store_.editorMode() == EditorMode::waveform && store_.selectedID().has_value());
}

void ExportSheet::refresh() {
    const StudioStore& s = store_;
    // `findData` returns −1 for an unlisted value, and `setCurrentIndex(−1)` then clears the
    // picker.
    const int formatIndex = format_->findData(static_cast<int>(s.exportFormat()));
    if (format_->currentIndex() != formatIndex) format_->setCurrentIndex(formatIndex);
    const auto rate = std::find(kExportSampleRates.begin(), kExportSampleRates.end(), s.exportSampleRate());
    // The store's rate maps to its position in `kExportSampleRates`, or −1 when the rate is not
    // found.
    rate_->setCurrentIndex(rate == kExportSampleRates.end() ? -1 : static_cast<int>(rate - kExportSampleRates.begin()));
    const int loudnessIndex = loudness_->findData(static_cast<int>(s.exportLoudness()));
    if (loudness_->currentIndex() != loudnessIndex) loudness_->setCurrentIndex(loudnessIndex);
    dither_->setChecked(s.exportDither());
    // Dither is enabled only for `wav16`. Its checked state still follows the store for other
    // formats.
    dither_->setEnabled(s.exportFormat() == ExportFormat::wav16);
    const QString text = summary(s.exportOptions());
    // The summary is rebuilt on every refresh but written only when its text changed.
    if (summary_->text() != text) summary_->setText(text);

    selectionOnly_->setChecked(s.exportSelection());
    selectionOnly_->setEnabled(s.selection().has_value());
    scope_->setChecked(s.exportSelectedTrack());
    // One store flag (`exportSelectedTrack`) has two meanings. In waveform mode it limits export
    // to the selected clip and needs `selectedID`. In other modes it limits export to the selected
    // lane and needs `selectedLaneID`.
    if (s.editorMode() == EditorMode::waveform) {
        scope_->setText(ui::qs(L("Только выбранный клип")));
        scope_->setEnabled(s.selectedID().has_value());
        scope_->setToolTip(ui::qs(L("Клип так, как он звучит в редакторе «Волна»: без громкости, панорамы и "
                                    "автоматизации клипа и дорожки")));
    } else {
        scope_->setText(ui::qs(L("Только выбранная дорожка")));
        scope_->setEnabled(s.selectedLaneID().has_value());
        scope_->setToolTip(ui::qs(L("Все клипы выбранной дорожки; громкость, панорама и выключение дорожки не "
                                    "учитываются")));
    }
    const auto& markers = s.session().markers;
    // The marker-ranges button is enabled only when at least one session marker is a range.
    markers_->setEnabled(std::any_of(markers.begin(), markers.end(), [](const SessionMarker& m) { return m.isRange(); }));
}

}  // namespace tessoral
