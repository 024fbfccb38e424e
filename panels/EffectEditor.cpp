/*
 * Edits the parameters of one effect slot, found by track and slot id in the store's session.
 * EffectEditorView builds a panel for the slot's preset: an EQ curve and band picker for
 * equalisers, a two-column grid for the graphic EQ, a single column otherwise. It rebuilds that
 * panel only when the preset changes, and on every session change it pushes each parameter's
 * clamped value into its EffectParameterRow. A row pairs a ParameterField with a ValueSlider, or
 * shows a check box for a switch; a drag stops the store when it starts and commits once on
 * release, while typed text commits when editing finishes. Every row commit goes through
 * commitKey, which copies the slot's current dictionary, sets the one key and hands the whole
 * dictionary to the store.
 */
#include "panels/EffectEditor.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "model/Localization.h"
#include "panels/EQCurve.h"
#include "panels/PanelSupport.h"
#include "store/StudioStore.h"
#include "widgets/NumberField.h"
#include "widgets/Fonts.h"
#include "widgets/Palette.h"
#include "widgets/SegmentedControl.h"
#include "widgets/Styling.h"
#include "widgets/ValueSlider.h"

namespace tessoral {

using panels::qs;

namespace {

// Sets only the WindowText role, which labels paint their text with.
void setTextColour(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    w->setPalette(pal);
}

using styling::divider;

// What the slot's dictionary gives for a parameter: the default when missing or not finite, a
// switch as 0 or 1, anything else clamped into range.
double effectiveValue(const EffectParameter& p, const EffectParams& params) {
    // For a range of 0 to 1, a stored 1.7 gives 1 and a stored NaN gives the default; for a
    // switch, a stored 0.4 gives 0.
    const auto entry = params.find(p.key);
    if (entry == params.end() || !std::isfinite(entry->second)) return p.defaultValue;
    if (p.toggle) return entry->second >= 0.5 ? 1.0 : 0.0;
    return std::min(std::max(entry->second, p.range.lower), p.range.upper);
}

}  // namespace

// Rounds to two decimals below a magnitude of 10 and to whole numbers from 10 up, then clamps as
// effectiveValue does: 3.14159 gives 3.14, 1234.6 gives 1235 and 9.996 gives 10. A product that
// overflows to infinity falls back to the default.
double quantizedEffectValue(const EffectParameter& parameter, double value) {
    const double m = std::fabs(value) < 10 ? 100.0 : 1.0;
    const double r = std::round(value * m) / m;
    if (!std::isfinite(r)) return parameter.defaultValue;
    if (parameter.toggle) return r >= 0.5 ? 1.0 : 0.0;
    return std::min(std::max(r, parameter.range.lower), parameter.range.upper);
}

// ---- ParameterField ----

ParameterField::ParameterField(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFixedWidth(64);
    setFont(Fonts::ui(11));
    // Submits on Return or on focus loss; text that does not parse arrives as nullopt, which
    // commitTyped reads as keeping the last typed value.
    connect(this, &QLineEdit::editingFinished, this, [this] { Q_EMIT submitted(parse(text())); });
}

// A value that is not finite shows as an empty field.
QString ParameterField::format(double value) {
    if (!std::isfinite(value)) return {};
    // Two decimals at most, none when they are zero, never grouped: "12,5", "85", "20000".
    const QLocale locale = NumberField::locale();
    QString text = locale.toString(value, 'f', 2);
    const QString point = locale.decimalPoint();
    // With a comma locale "12,50" becomes "12,5" and "85,00" becomes "85"; trimming stops at the
    // point, so the zeros of "20000,00" before it stay.
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

// Reads with the default QLocale rather than NumberField's, so typed text follows the
// application's default locale.
std::optional<double> ParameterField::parse(const QString& text) {
    bool ok = false;
    QString t = text.trimmed();
    // A typed ordinary blank stands for the locale's group separator (a no-break space in Russian).
    const QString group = QLocale().groupSeparator();
    // Spaces are swapped only when the group separator is a no-break space, so that a number typed
    // with an ordinary space between its groups can still be read as grouped.
    if (group == QString(QChar(0x00A0))) t.replace(QLatin1Char(' '), QChar(0x00A0));
    const double v = QLocale().toDouble(t, &ok);
    // The locale reads "inf" and "nan" as numbers: none that a parameter can hold.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// With evenWhileEditing the text is replaced even under the user's typing; the slider and
// commitTyped pass it to show the value they settled on.
void ParameterField::showValue(double value, bool evenWhileEditing) {
    // What the user is typing stays until it is submitted.
    if (hasFocus() && isModified() && !evenWhileEditing) return;
    const QString text = format(value);
    // Setting text clears the modified flag and moves the cursor, so an unchanged text is left
    // alone.
    if (this->text() != text) setText(text);
}

// ---- EffectParameterRow ----

EffectParameterRow::EffectParameterRow(EffectParameter parameter, double value, std::function<void()> begin,
                                       std::function<void(double)> commit, QWidget* parent)
    : QWidget(parent),
      parameter_(std::move(parameter)),
      value_(value),
      typed_(value),
      begin_(std::move(begin)),
      commit_(std::move(commit)) {
    setObjectName(QString::fromStdString(parameter_.key));
    const QString title = qs(parameter_.title);
    // A switch gets only a check box and returns early: the field and slider are never built, and
    // syncFromValue checks toggle_ before it touches them.
    if (parameter_.toggle) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        toggle_ = new QCheckBox(title, this);
        toggle_->setFont(Fonts::ui(11));
        toggle_->setChecked(value_ >= 0.5);
        row->addWidget(toggle_);
        row->addStretch(1);
        // A switch commits at once, without the drag's stop.
        connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
            if (commit_) commit_(on ? 1.0 : 0.0);
            // The box goes back to value_, so it shows what the store last reported rather than
            // what was clicked; if the store's change already reached setValue during the commit,
            // that is the new state.
            toggle_->setChecked(value_ >= 0.5);
        });
        return;
    }
    setToolTip(title + QStringLiteral(": ") + qs(parameter_.display(parameter_.range.lower)) + QStringLiteral(" \u2026 ") +
               qs(parameter_.display(parameter_.range.upper)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(Fonts::ui(11));
    line->addWidget(titleLabel, 1);
    field_ = new ParameterField(this);
    field_->setAccessibleName(title);
    line->addWidget(field_);
    auto* unit = new QLabel(qs(parameter_.unit), this);
    unit->setFont(Fonts::ui(11));
    unit->setFixedWidth(22);
    setTextColour(unit, Palette::secondaryText());
    line->addWidget(unit);
    column->addLayout(line);

    // The slider works in positions from 0 to 1; parameter_.position and parameter_.value convert
    // between positions and values, and its own labels stay empty because the field beside it
    // shows the value.
    slider_ = new ValueSlider(
        QString(), parameter_.position(value_), 0.0, 1.0, QString(), true,
        [this] {
            dragging_ = true;
            if (begin_) begin_();
        },
        [this](double position) {
            dragging_ = false;
            // A press that did not move the thumb keeps the exact stored position (the slider's
            // own grain would otherwise nudge the value).
            const double p = slider_->slider()->sliderPosition() == placed_ ? parameter_.position(value_) : position;
            // The release rounds, shows and commits the value, then syncFromValue puts slider and
            // field back on value_, which holds the commit only if the store has already reported
            // it.
            const double v = quantizedEffectValue(parameter_, parameter_.value(p));
            typed_ = v;
            field_->showValue(v, true);
            if (commit_) commit_(v);
            syncFromValue();
        },
        this);
    slider_->commitEveryGesture();  // a click stores a missing key's default, or the value on the grid
    slider_->displayLabel()->hide();
    slider_->slider()->setAccessibleName(title);
    column->addWidget(slider_);
    // While held, the field follows the thumb live; nothing reaches the store.
    connect(slider_->slider(), &QSlider::valueChanged, this, [this] {
        // Ignores the value changes made when syncFromValue places the thumb, so only a held drag
        // echoes into the field.
        if (!dragging_) return;
        typed_ = quantizedEffectValue(parameter_, parameter_.value(slider_->draft()));
        field_->showValue(typed_, true);
    });
    connect(field_, &ParameterField::submitted, this, &EffectParameterRow::commitTyped);
    syncFromValue();
}

// Resets typed_ to the stored value, shows it unless the user is mid-edit, and moves the thumb
// only when no drag holds it; placed_ records the thumb's integer position so a release there can
// be recognised as no movement.
void EffectParameterRow::syncFromValue() {
    if (toggle_) {
        toggle_->setChecked(value_ >= 0.5);
        return;
    }
    typed_ = value_;
    field_->showValue(value_);
    if (dragging_) return;
    slider_->setValue(parameter_.position(value_));
    placed_ = slider_->slider()->sliderPosition();
}

// An equal value changes nothing; during a drag value_ is updated but thumb and field wait for the
// release, whose syncFromValue reads it.
void EffectParameterRow::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    if (dragging_) return;  // the held draft stays; the release commits and re-reads
    syncFromValue();
}

// Typed values are clamped but, unlike dragged ones, not rounded: with a range of 0 to 100, typing
// 150 shows and commits 100, and typing 12.345 commits 12.345. Nothing is committed when the
// result is within 1e-9 of the stored value, so resubmitting unchanged text records no edit.
void EffectParameterRow::commitTyped(std::optional<double> parsed) {
    // Text that reads as no number leaves the typed value as it was.
    if (parsed) typed_ = *parsed;
    if (!std::isfinite(typed_)) {
        typed_ = value_;
        field_->showValue(typed_, true);
        return;
    }
    const double v = parameter_.toggle ? (typed_ >= 0.5 ? 1.0 : 0.0)
                                       : std::min(std::max(typed_, parameter_.range.lower), parameter_.range.upper);
    typed_ = v;
    field_->showValue(v, true);
    if (std::fabs(v - value_) > 1e-9 && commit_) commit_(v);
}

// ---- EffectEditorView ----

EffectEditorView::EffectEditorView(StudioStore& store, TransportSignals* transport, Uuid trackID, Uuid slotID,
                                   QWidget* parent)
    : QWidget(parent), store_(store), trackID_(trackID), slotID_(slotID) {
    setObjectName(QStringLiteral("effectEditor"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The fixed-size constraint makes the view take the editor's fixed width, 560 or 320, and its
    // height, so the popover holding it fits each preset.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    // The gone page stands in for the editor whenever lookup no longer finds the slot.
    gonePage_ = new QWidget(this);
    auto* goneLayout = new QVBoxLayout(gonePage_);
    goneLayout->setContentsMargins(20, 20, 20, 20);
    auto* goneText = new QLabel(qs(L("Эффект удалён")), gonePage_);
    goneText->setObjectName(QStringLiteral("goneText"));
    setTextColour(goneText, Palette::secondaryText());
    goneLayout->addWidget(goneText);
    outer->addWidget(gonePage_);
    panels::followLocked(this, store_, transport);
    connect(&store_, &StudioStore::sessionChanged, this, &EffectEditorView::refresh);
    refresh();
}

// Stops at the first track with trackID_: if that track has no such slot the answer is nullopt.
// The result holds copies of preset and params, so it stays valid after the session changes.
std::optional<EffectEditorView::Found> EffectEditorView::lookup() const {
    for (const Track& clip : store_.session().tracks) {
        if (clip.id != trackID_) continue;
        for (const EffectSlot& slot : clip.rack)
            if (slot.id == slotID_) return Found{slot.preset, slot.params};
        return std::nullopt;
    }
    return std::nullopt;
}

EffectParameterRow* EffectEditorView::row(const std::string& key) const {
    const auto it = rows_.find(key);
    return it == rows_.end() ? nullptr : it->second;
}

// The equality guard ends the round trip when the curve reports back the band it was just given.
void EffectEditorView::setBand(const std::string& band) {
    if (band == band_) return;
    band_ = band;
    if (curve_) curve_->setSelectedBand(band_);
    showBandRows();
}

// Only the parametric EQ builds bands_, so every other preset keeps all its rows visible.
void EffectEditorView::showBandRows() {
    if (!bands_) return;
    const auto& list = EQDesign::parametricBands();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == band_) bands_->setCurrentIndex(static_cast<int>(i));
    const std::string prefix = band_ + ".";
    // rfind at position 0 is a prefix test: a row stays visible only when its key starts with the
    // band id followed by a dot.
    for (auto& [key, row] : rows_) row->setVisible(key.rfind(prefix, 0) == 0);
}

// The dictionary is read from the store at commit time, so other keys keep their current stored
// values rather than those the editor was built with; a slot no longer found commits nothing.
void EffectEditorView::commitKey(const std::string& key, double value) {
    const auto found = lookup();
    if (!found) return;
    EffectParams copy = found->params;
    copy[key] = value;
    store_.setEffectParams(trackID_, slotID_, copy);
}

// The old editor leaves the layout and is hidden at once but deleted later, once control is back
// in the event loop; rows_, curve_ and bands_ pointed into it and are cleared. builtFor_ records
// the preset so refresh rebuilds only when it changes.
void EffectEditorView::build(const Found& slot) {
    if (editor_) {
        layout()->removeWidget(editor_);
        editor_->hide();
        editor_->deleteLater();
    }
    rows_.clear();
    curve_ = nullptr;
    bands_ = nullptr;
    builtFor_ = slot.preset;
    const bool eq = isEqualizer(slot.preset);

    editor_ = new QWidget(this);
    editor_->setFixedWidth(eq ? 560 : 320);
    auto* column = new QVBoxLayout(editor_);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(qs(L("Параметры эффекта")), editor_);
    heading->setFont(Fonts::ui(13, QFont::DemiBold));
    header->addWidget(heading);
    header->addStretch(1);
    title_ = new QLabel(qs(title(slot.preset)), editor_);
    title_->setObjectName(QStringLiteral("presetTitle"));
    title_->setFont(Fonts::ui(11));
    setTextColour(title_, Palette::secondaryText());
    header->addWidget(title_);
    column->addLayout(header);

    if (eq) {
        // The curve commits whole dictionaries itself, stopping the store at a gesture's start as
        // the rows do.
        curve_ = new EQCurveView(
            slot.preset, slot.params, [this] { store_.stop(); },
            [this](const EffectParams& params) { store_.setEffectParams(trackID_, slotID_, params); }, editor_);
        curve_->setFixedHeight(230);
        // band_ survives a rebuild, so a parametric EQ comes back on the band last picked in this
        // view.
        if (slot.preset == EffectPreset::parametricEQ) curve_->setSelectedBand(band_);
        connect(curve_, &EQCurveView::selectedBandChanged, this,
                [this](const QString& id) { setBand(id.toStdString()); });
        column->addWidget(curve_);
    }

    const std::vector<EffectParameter> list = parameters(slot.preset);
    // Each row starts at the clamped stored value; the key is copied into the commit lambda
    // because p is only borrowed for the loop.
    auto makeRow = [&](const EffectParameter& p) {
        const std::string key = p.key;
        auto* r = new EffectParameterRow(
            p, effectiveValue(p, slot.params), [this] { store_.stop(); },
            [this, key](double v) { commitKey(key, v); }, editor_);
        rows_[key] = r;
        return r;
    };
    // All bands' rows are built at once; showBandRows then hides all but the selected band's.
    if (slot.preset == EffectPreset::parametricEQ) {
        QStringList titles;
        for (const EQBandSpec& band : EQDesign::parametricBands()) titles << qs(band.title);
        bands_ = new SegmentedControl(titles, editor_);
        bands_->setAccessibleName(qs(L("Полоса")));
        // The small control size: eight texts keep off the dividers in the popover's width.
        bands_->setFont(Fonts::ui(11, QFont::Medium));
        connect(bands_, &SegmentedControl::activated, this, [this](int index) {
            const auto& all = EQDesign::parametricBands();
            if (index >= 0 && index < static_cast<int>(all.size())) setBand(all[static_cast<std::size_t>(index)].id);
        });
        column->addWidget(bands_);
        auto* rowsBox = new QVBoxLayout;
        rowsBox->setSpacing(9);
        for (const EffectParameter& p : list) rowsBox->addWidget(makeRow(p));
        column->addLayout(rowsBox);
    } else if (list.empty()) {
        auto* none = new QLabel(qs(L("У этого эффекта нет настраиваемых параметров.")), editor_);
        none->setObjectName(QStringLiteral("noParameters"));
        none->setFont(Fonts::ui(11));
        none->setWordWrap(true);
        setTextColour(none, Palette::secondaryText());
        column->addWidget(none);
    } else if (slot.preset == EffectPreset::graphicEQ) {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(8);
        for (std::size_t i = 0; i < list.size(); ++i)
            grid->addWidget(makeRow(list[i]), static_cast<int>(i / 2), static_cast<int>(i % 2));
        column->addLayout(grid);
    } else {
        auto* rowsBox = new QVBoxLayout;
        rowsBox->setSpacing(9);
        for (const EffectParameter& p : list) rowsBox->addWidget(makeRow(p));
        column->addLayout(rowsBox);
    }

    column->addWidget(divider(editor_));
    auto* footer = new QHBoxLayout;
    reset_ = new QPushButton(qs(L("Сброс")), editor_);
    reset_->setObjectName(QStringLiteral("reset"));
    reset_->setToolTip(qs(L("Вернуть значения по умолчанию")));
    reset_->setAutoDefault(false);
    // Reset stores an empty dictionary; refresh then gives every row its default through
    // effectiveValue.
    connect(reset_, &QPushButton::clicked, this, [this] { store_.setEffectParams(trackID_, slotID_, {}); });
    footer->addWidget(reset_);
    footer->addStretch(1);
    auto* note = new QLabel(qs(L("Слышно при следующем воспроизведении")), editor_);
    note->setFont(Fonts::ui(10));
    note->setWordWrap(true);  // the narrow panel gives it two lines
    note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColour(note, Palette::tertiaryText());
    footer->addWidget(note, 1);
    column->addLayout(footer);

    layout()->addWidget(editor_);
    // Applies the selected band's visibility to the rows just built.
    showBandRows();
}

// A missing slot hides the editor but keeps it, so if the slot comes back with the same preset the
// kept editor is shown again without a rebuild.
void EffectEditorView::refresh() {
    const auto found = lookup();
    gone_ = !found;
    gonePage_->setVisible(gone_);
    if (!found) {
        if (editor_) editor_->hide();
        return;
    }
    if (builtFor_ != found->preset) build(*found);
    // Each row gets its clamped value; a row ignores a value equal to its own.
    for (auto& [key, r] : rows_) r->setValue(effectiveValue(r->parameter(), found->params));
    if (curve_) curve_->setParams(found->params);
    // Reset is disabled while the dictionary is already empty, since every parameter is then at
    // its default.
    reset_->setEnabled(!found->params.empty());
    editor_->show();
}

}  // namespace tessoral
