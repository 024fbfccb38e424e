/*
 * Shows a fixed-width sheet that sets up auto-ducking for the selected clip, with one page for
 * when no clip is selected and another with a speech-source picker and five sliders. Each slider
 * is built from a row of kRows and writes its value straight into settings_, and refreshValues
 * then redraws every value label from settings_. refresh follows the store's selection and session
 * signals: it switches pages, rewrites the note and rebuilds the source list. duck copies what the
 * store's command needs, closes the sheet through the store and then hands the command to the
 * store.
 */
#include "panels/AutoDuckSheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "model/Localization.h"
#include "model/NumberFormat.h"
#include "panels/PanelSupport.h"
#include "panels/ProcessingSheetStyle.h"
#include "store/StudioStore.h"
#include "widgets/Accessibility.h"

namespace tessoral::panels {

namespace {

// One slider row: the settings field it edits, its range in the field's units, the size of one
// slider notch, and whether its label shows dB or milliseconds.
struct RowSpec {
    // A pointer to a member, so one lambda shape can write any of the settings' double fields.
    double AutoDuckSettings::*field;
    double lower;
    double upper;
    double step;
    bool decibels;
};

// The slider's integer range is lower/step to upper/step. For example, 20–2000 ms in steps of 10
// gives slider positions 2 to 200, and position 25 stores 250 ms.
constexpr RowSpec kRows[] = {
    {&AutoDuckSettings::duckDB, -30, -3, 1, true},
    {&AutoDuckSettings::thresholdDB, -60, -10, 1, true},
    {&AutoDuckSettings::fadeDownMS, 20, 2000, 10, false},
    {&AutoDuckSettings::fadeUpMS, 50, 3000, 10, false},
    {&AutoDuckSettings::holdMS, 0, 2000, 50, false},
};

// The rows' titles, in the order of kRows.
std::vector<std::string> rowTitles() {
    return {L("Приглушение"), L("Порог речи"), L("Спад"), L("Восстановление"), L("Удержание пауз")};
}

QString valueText(const RowSpec& row, double value) {
    if (row.decibels) return qs(num::fixed(value, 0) + " dB");
    return qs(L("{0} мс", num::fixed(value, 0)));
}

}  // namespace

// The aggregate fills AutoDuckSettings' fields in their declared order. Every value lies inside
// its row's range in kRows.
AutoDuckSettings AutoDuckSheet::initialSettings() { return AutoDuckSettings{-15.0, -40.0, 250.0, 800.0, 600.0}; }

AutoDuckSheet::AutoDuckSheet(StudioStore& store, AutoDuckSettings settings, QWidget* parent)
    : QWidget(parent), store_(store), settings_(settings) {
    setObjectName(QStringLiteral("autoDuckSheet"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(16);
    setWindowTitle(qs(L("Автоприглушение под речью")));  // the sheet's title, as a reader names it
    column->addWidget(style::label(windowTitle(), Fonts::ui(20, QFont::DemiBold),
                                   Palette::primaryText(), this));

    // No clip: the message and "Закрыть".
    emptyPage_ = new QWidget(this);
    {
        auto* box = new QVBoxLayout(emptyPage_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(16);
        box->addWidget(style::label(qs(L("Выберите клип с музыкой.")), Fonts::ui(13), Palette::secondaryText(), emptyPage_));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        emptyClose_ = new QPushButton(qs(L("Закрыть")), emptyPage_);
        emptyClose_->setObjectName(QStringLiteral("close"));
        emptyClose_->setAutoDefault(false);
        connect(emptyClose_, &QPushButton::clicked, this, [this] { store_.setShowAutoDuck(false); });
        buttons->addWidget(emptyClose_);
        box->addLayout(buttons);
    }
    column->addWidget(emptyPage_);

    clipPage_ = new QWidget(this);
    {
        auto* box = new QVBoxLayout(clipPage_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(16);
        note_ = style::note({}, 11, clipPage_);
        note_->setObjectName(QStringLiteral("note"));
        box->addWidget(note_);

        auto* sourceRow = new QHBoxLayout;
        sourceRow->addWidget(style::label(qs(L("Источник речи")), Fonts::ui(12), Palette::primaryText(), clipPage_));
        sourceRow->addStretch(1);
        source_ = new QComboBox(clipPage_);
        source_->setObjectName(QStringLiteral("source"));
        accessibility::labelPicker(source_, qs(L("Источник речи")));
        source_->setFont(Fonts::ui(12));
        source_->setFixedWidth(210);
        // activated fires only on a user's choice, so the programmatic index changes in refresh
        // never change voiceID_. Index 0 is the "other tracks' clips" entry and clears the choice;
        // index i picks sourceIDs_[i-1].
        connect(source_, &QComboBox::activated, this, [this](int index) {
            if (index <= 0 || index > static_cast<int>(sourceIDs_.size())) voiceID_ = std::nullopt;
            else voiceID_ = sourceIDs_[static_cast<std::size_t>(index - 1)];
        });
        sourceRow->addWidget(source_);
        box->addLayout(sourceRow);

        const std::vector<std::string> titles = rowTitles();
        for (std::size_t i = 0; i < std::size(kRows); ++i) {
            const RowSpec& spec = kRows[i];
            auto* rowBox = new QVBoxLayout;
            rowBox->setSpacing(4);
            auto* line = new QHBoxLayout;
            line->addWidget(style::label(qs(titles[i]), Fonts::ui(12), Palette::primaryText(), clipPage_));
            line->addStretch(1);
            auto* value = style::label({}, Fonts::mono(12), Palette::secondaryText(), clipPage_);
            line->addWidget(value);
            rowBox->addLayout(line);
            auto* slider = new QSlider(Qt::Horizontal, clipPage_);
            slider->setAccessibleName(qs(titles[i]));
            slider->setRange(static_cast<int>(std::lround(spec.lower / spec.step)),
                             static_cast<int>(std::lround(spec.upper / spec.step)));
            // A page step is about a tenth of the range, and never below one notch. Holding 0–2000
            // ms in steps of 50 gives round(4.0) = 4 notches, and fading down gives round(19.8) =
            // 20.
            slider->setPageStep(std::max(1, static_cast<int>(std::lround((spec.upper - spec.lower) / spec.step / 10))));
            // The pointer stays valid for the sheet's life because kRows has static storage.
            const RowSpec* at = &spec;
            connect(slider, &QSlider::valueChanged, this, [this, at](int p) {
                settings_.*(at->field) = p * at->step;
                refreshValues();
            });
            rowBox->addWidget(slider);
            box->addLayout(rowBox);
            sliders_.push_back(slider);
            values_.push_back(value);
        }

        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        close_ = new QPushButton(qs(L("Закрыть")), clipPage_);
        close_->setObjectName(QStringLiteral("close"));
        close_->setAutoDefault(false);
        connect(close_, &QPushButton::clicked, this, [this] { store_.setShowAutoDuck(false); });
        duck_ = new QPushButton(qs(L("Приглушить")), clipPage_);
        duck_->setObjectName(QStringLiteral("duck"));
        duck_->setDefault(true);
        style::makeProminent(duck_);
        connect(duck_, &QPushButton::clicked, this, &AutoDuckSheet::duck);
        buttons->addWidget(close_);
        buttons->addWidget(duck_);
        box->addLayout(buttons);
    }
    column->addWidget(clipPage_);

    // The signals are blocked so that placing the sliders does not write rounded values back.
    // settings_ keeps the values it was given until a slider moves: a fade of 255 ms shows the
    // slider at round(25.5) = 26 while settings_ still holds 255. A non-finite value puts the
    // slider at its minimum, and other values are clamped to the slider's range.
    for (std::size_t i = 0; i < sliders_.size(); ++i) {
        const RowSpec& spec = kRows[i];
        const double v = settings_.*(spec.field);
        const QSignalBlocker blocker(sliders_[i]);
        sliders_[i]->setValue(std::isfinite(v) ? static_cast<int>(std::clamp(std::round(v / spec.step),
                                                                              static_cast<double>(sliders_[i]->minimum()),
                                                                              static_cast<double>(sliders_[i]->maximum())))
                                               : sliders_[i]->minimum());
    }
    refreshValues();
    // Both the selection and the session can change which clip is the target or which clips may be
    // sources, so either signal rebuilds the sheet.
    for (auto signal : {&StudioStore::selectedIDChanged, &StudioStore::sessionChanged})
        connect(&store_, signal, this, &AutoDuckSheet::refresh);
    refresh();
}

void AutoDuckSheet::refreshValues() {
    for (std::size_t i = 0; i < values_.size(); ++i) values_[i]->setText(valueText(kRows[i], settings_.*(kRows[i].field)));
}

void AutoDuckSheet::refresh() {
    // With no selected clip, only the empty page shows and nothing else is touched.
    const auto index = store_.selectedIndex();
    emptyPage_->setVisible(!index);
    clipPage_->setVisible(index.has_value());
    if (!index) return;
    const Session& session = store_.session();
    const Track& target = session.tracks[*index];
    note_->setText(qs(L("Клип «{0}» будет приглушаться, пока звучит речь. Текущая огибающая громкости будет заменена.",
                        target.name)));

    std::vector<Uuid> ids;
    QStringList items;
    items << qs(L("Клипы других дорожек"));
    for (const Track& clip : session.tracks) {
        if (clip.id == target.id) continue;
        // A clip with no lane is listed with an empty lane name after the separator.
        const Lane* row = session.lane(clip);
        ids.push_back(clip.id);
        items << qs(clip.name + " \u00B7 " + (row ? row->name : std::string()));
    }
    // A chosen clip that is gone (or became the target) leaves the other rows as the source.
    if (voiceID_ && std::find(ids.begin(), ids.end(), *voiceID_) == ids.end()) voiceID_ = std::nullopt;
    QStringList shown;
    for (int i = 0; i < source_->count(); ++i) shown << source_->itemText(i);
    const QSignalBlocker blocker(source_);
    // The combo is rebuilt only when its texts or ids differ, so an unchanged list keeps its state
    // and its rows stay in step with sourceIDs_.
    if (shown != items || ids != sourceIDs_) {
        source_->clear();
        source_->addItems(items);
        sourceIDs_ = std::move(ids);
    }
    // By this point voiceID_ is either empty or present in sourceIDs_, so the find lands on a real
    // row, which is offset by one for the leading entry.
    int current = 0;
    if (voiceID_)
        current = 1 + static_cast<int>(std::find(sourceIDs_.begin(), sourceIDs_.end(), *voiceID_) - sourceIDs_.begin());
    source_->setCurrentIndex(current);
}

void AutoDuckSheet::duck() {
    const auto index = store_.selectedIndex();
    // Everything the command needs, copied before the sheet goes away.
    const std::optional<Uuid> target = index ? std::optional<Uuid>(store_.session().tracks[*index].id) : std::nullopt;
    const AutoDuckSettings settings = settings_;
    // An empty optional means no single clip was chosen, so the store gets no list, matching the
    // picker's first entry.
    std::optional<std::vector<Uuid>> voices;
    if (voiceID_) voices = std::vector<Uuid>{*voiceID_};
    // The store is taken by plain reference because setShowAutoDuck(false) may remove this sheet.
    // After that call only locals are used.
    StudioStore& store = store_;
    store.setShowAutoDuck(false);
    // With no selected clip the sheet still closes, but no command is sent.
    if (target) store.autoDuck(*target, voices, settings);
}

}  // namespace tessoral::panels
