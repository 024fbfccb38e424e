/*
 * Provides the transport bar's tempo and metre control: a metronome toggle plus a custom button
 * that shows the session tempo above its beats per bar and opens a popover for editing both. The
 * popover keeps a draft tempo and meter fed by the text field, the stepper arrows and the picker.
 * It writes them to StudioStore only in apply, reached by the Apply button or by Return/Enter,
 * while Cancel and Escape close it without writing. refresh rebuilds the labels from the session
 * and disables the control while the store is locked, closing any open popover. The free functions
 * format tempos for the button and the field, and parse typed text in the user's locale with a
 * C-locale fallback.
 */
#include "timeline/TempoControl.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "model/Localization.h"
#include "model/NumberFormat.h"
#include "store/StudioStore.h"
#include "store/TransportSignals.h"
#include "widgets/Accessibility.h"
#include "widgets/Fonts.h"
#include "widgets/Palette.h"
#include "widgets/Styling.h"
#include "widgets/ToolButton.h"

namespace tessoral {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Only step clamps to these bounds. Typed tempos reach the store unclamped.
constexpr double kMinimumTempo = 20.0;
constexpr double kMaximumTempo = 300.0;

using styling::label;

// The tempo button: the tempo over the metre, the whole 70-point frame clickable.
class TempoButton : public QAbstractButton {
public:
    explicit TempoButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("tempoButton"));
        setFixedSize(70, 30);
        setCursor(Qt::PointingHandCursor);
    }
    void setTexts(const QString& tempo, const QString& meter) {
        // Skips the repaint when nothing changed, since refresh runs on every session, metronome,
        // busy and recording signal.
        if (tempo == tempo_ && meter == meter_) return;
        tempo_ = tempo;
        meter_ = meter;
        update();
    }
    QString tempo() const { return tempo_; }
    QString meter() const { return meter_; }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!isEnabled()) p.setOpacity(0.4);
        const QFont top = Fonts::mono(11, QFont::Medium);
        const QFont bottom = Fonts::mono(9);
        const int h1 = QFontMetrics(top).height();
        const int h2 = QFontMetrics(bottom).height();
        // Centres both lines, with a 1-px gap between them, in the 30-px frame. Heights of 14 and
        // 12 give y = (30 − 27) / 2 = 1.
        const int y = (height() - (h1 + 1 + h2)) / 2;
        p.setFont(top);
        // Dims the tempo line while the button is held down.
        p.setPen(isDown() ? Palette::secondaryText() : Palette::primaryText());
        p.drawText(QRect(0, y, width(), h1), Qt::AlignLeft | Qt::AlignVCenter, tempo_);
        p.setFont(bottom);
        p.setPen(Palette::secondaryText());
        p.drawText(QRect(0, y + h1 + 1, width(), h2), Qt::AlignLeft | Qt::AlignVCenter, meter_);
    }

private:
    QString tempo_;
    QString meter_;
};

}  // namespace

QString tempoText(double bpm) {
    char buffer[64];
    // to_chars ignores locale and keeps 6 significant digits: 120 gives "120" and 123.456789 gives
    // "123.457". If it fails, num::shortest is used instead.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, bpm, std::chars_format::general, 6);
    const std::string number = result.ec == std::errc() ? std::string(buffer, result.ptr) : num::shortest(bpm);
    // refresh relies on this fixed 4-character " BPM" suffix when it chops it off for the spoken
    // name.
    return qs(number) + QStringLiteral(" BPM");
}

std::optional<double> parseTempo(const QString& text, const QLocale& user) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    // Tries the user's locale first, then C, so "120.5" is also accepted where the comma is the
    // decimal sign. Group separators are rejected in both, so text with one fails to parse.
    for (QLocale locale : {user, QLocale::c()}) {
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double v = locale.toDouble(t, &ok);
        // toDouble takes "nan" and "inf": only finite numbers are tempos.
        if (ok && std::isfinite(v)) return v;
    }
    return std::nullopt;
}

// Formats to two decimals and then trims trailing fractional zeros. 120 becomes "120.00" and then
// "120". 96.5 becomes "96.50" and then "96.5", or "96,5" in a comma locale.
QString tempoFieldText(double bpm, const QLocale& user) {
    QLocale locale = user;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = locale.toString(bpm, 'f', 2);
    const QString point = locale.decimalPoint();
    // Trimming only when a decimal sign is present keeps integer zeros, so "100" is never cut to
    // "1".
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

// ---- the popover ----

TempoPopover::TempoPopover(StudioStore& store, double tempo, int meter, QWidget* parent)
    : QFrame(parent, Qt::Popup), store_(store), tempo_(tempo), meter_(meter) {
    setObjectName(QStringLiteral("tempoPopover"));
    accessibility::exposePopover(this, qs(L("Темп и размер")));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_NoMouseReplay);  // the click that closes it does not reopen it
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(280);
    styling::fillBackground(this, Palette::raised());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(label(qs(L("Темп и размер")), Fonts::ui(13, QFont::DemiBold), Palette::primaryText(), this));

    auto* tempoRow = new QHBoxLayout;
    tempoRow->addWidget(label(qs(L("Темп, BPM")), Fonts::ui(11), Palette::primaryText(), this));
    tempoRow->addStretch(1);
    field_ = new QLineEdit(tempoFieldText(tempo), this);
    field_->setObjectName(QStringLiteral("tempoField"));
    field_->setPlaceholderText(QStringLiteral("BPM"));
    field_->setAccessibleName(qs(L("Темп, BPM")));
    field_->setFixedWidth(70);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Only text that parses updates the draft. Unparseable text leaves the last good tempo in
        // place for step and apply.
        if (const auto v = parseTempo(text)) tempo_ = *v;
    });
    tempoRow->addWidget(field_);
    auto* stepper = new QVBoxLayout;
    stepper->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setObjectName(QStringLiteral("tempoStepUp"));
    up_->setArrowType(Qt::UpArrow);
    up_->setAccessibleName(qs(L("Увеличить темп")));
    up_->setToolTip(up_->accessibleName());
    up_->setFixedSize(16, 12);
    // Holding an arrow repeats clicked, so the tempo keeps stepping by 1 BPM.
    up_->setAutoRepeat(true);
    down_ = new QToolButton(this);
    down_->setObjectName(QStringLiteral("tempoStepDown"));
    down_->setArrowType(Qt::DownArrow);
    down_->setAccessibleName(qs(L("Уменьшить темп")));
    down_->setToolTip(down_->accessibleName());
    down_->setFixedSize(16, 12);
    down_->setAutoRepeat(true);
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
    stepper->addWidget(up_);
    stepper->addWidget(down_);
    tempoRow->addLayout(stepper);
    column->addLayout(tempoRow);

    auto* meterRow = new QHBoxLayout;
    meterRow->addWidget(label(qs(L("Долей в такте")), Fonts::ui(11), Palette::primaryText(), this));
    meterRow->addStretch(1);
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("meterPicker"));
    accessibility::labelPicker(picker_, qs(L("Размер")));
    picker_->setFixedWidth(90);
    // Item i holds i beats, so the index is always beats − 1.
    for (int i = 1; i <= 16; ++i) picker_->addItem(QString::number(i) + QStringLiteral("/4"), i);
    // The meter is clamped to 1…16 so it falls within the 16 items.
    picker_->setCurrentIndex(std::clamp(meter, 1, 16) - 1);
    // activated fires only on a user choice, so setCurrentIndex above does not touch the draft.
    connect(picker_, &QComboBox::activated, this, [this](int index) { meter_ = index + 1; });
    meterRow->addWidget(picker_);
    column->addLayout(meterRow);

    auto* note = label(qs(L("Сетка тактов видна в формате времени «Такты и доли»; там же включается привязка к долям.")),
                       Fonts::ui(10), Palette::secondaryText(), this);
    note->setWordWrap(true);
    column->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(qs(L("Отмена")), this);
    cancel_->setObjectName(QStringLiteral("tempoCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
    apply_ = new QPushButton(qs(L("Применить")), this);
    apply_->setObjectName(QStringLiteral("tempoApply"));
    apply_->setDefault(true);
    styling::makeProminent(apply_);
    connect(apply_, &QPushButton::clicked, this, &TempoPopover::apply);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    column->addLayout(buttons);
}

void TempoPopover::step(int by) {
    // Steps the draft by 1 BPM within 20…300 and rewrites the field so that it matches. 299.5
    // steps up to 300, and 20 stays at 20 when stepped down.
    tempo_ = std::clamp(tempo_ + by, kMinimumTempo, kMaximumTempo);
    field_->setText(tempoFieldText(tempo_));
}

void TempoPopover::apply() {
    // Re-reads the field. If it does not parse, the last valid draft is written instead.
    if (const auto v = parseTempo(field_->text())) tempo_ = *v;
    store_.setTempo(tempo_, meter_);
    // Closing deletes the popover through WA_DeleteOnClose.
    close();
}

void TempoPopover::keyPressEvent(QKeyEvent* event) {
    // Return and Enter apply the draft directly instead of only closing the popup.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        apply();
        return;
    }
    QFrame::keyPressEvent(event);  // Escape closes the popup
}

// ---- the control ----

TempoControl::TempoControl(StudioStore& store, TransportSignals* transport, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("tempoControl"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    metronome_ = new ToolButton(QStringLiteral("metronome"), qs(L("Метроном при воспроизведении")), false, Palette::accent(),
                                [this] { store_.toggleMetronome(); }, this);
    metronome_->setObjectName(QStringLiteral("metronomeButton"));
    metronome_->makeToggle();
    row->addWidget(metronome_);
    auto* button = new TempoButton(this);
    button->setToolTip(qs(L("Темп и размер проекта для сетки тактов и метронома")));
    button_ = button;
    connect(button_, &QAbstractButton::clicked, this, &TempoControl::openPopover);
    row->addWidget(button_);

    connect(&store_, &StudioStore::sessionChanged, this, &TempoControl::refresh);
    connect(&store_, &StudioStore::metronomeChanged, this, &TempoControl::refresh);
    connect(&store_, &StudioStore::busyChanged, this, &TempoControl::refresh);
    // Without transport signals, recording changes do not trigger a refresh.
    if (transport) connect(transport, &TransportSignals::recordingChanged, this, &TempoControl::refresh);
    refresh();
}

// button_ is always the TempoButton created in the constructor, so this cast matches its type.
QString TempoControl::tempoLabel() const { return static_cast<TempoButton*>(button_)->tempo(); }
QString TempoControl::meterLabel() const { return static_cast<TempoButton*>(button_)->meter(); }

void TempoControl::refresh() {
    const Session& s = store_.session();
    const QString tempo = tempoText(s.tempo);
    static_cast<TempoButton*>(button_)->setTexts(tempo, QString::number(s.beatsPerBar) + QStringLiteral("/4"));
    // Read out as it shows; its tooltip tells what it opens.
    button_->setAccessibleName(qs(L("Темп {0} BPM, размер {1}/4", tempo.chopped(4).toStdString(), s.beatsPerBar)));
    metronome_->setActive(store_.metronome());
    // Disabling the whole widget turns off both the metronome and tempo buttons while the store is
    // locked.
    setEnabled(!store_.locked());
    // Closes an open popover when the store locks, so no edit can be applied while it stays
    // locked.
    if (store_.locked() && popover_) popover_->close();
}

void TempoControl::openPopover() {
    // Guards against a click that arrives while the store is locked.
    if (store_.locked()) return;
    // Keeps at most one popover open: the previous one closes and is deleted on close.
    if (popover_) popover_->close();
    const Session& s = store_.session();
    // Clamps the stored beats per bar into the picker's 1…16 range before handing it to the
    // popover.
    popover_ = new TempoPopover(store_, s.tempo, int(std::clamp<std::int64_t>(s.beatsPerBar, 1, 16)), this);
    popover_->adjustSize();
    // Below the button, or above it where the window has no room below (the transport bar sits
    // near the window's bottom).
    const QPoint below = button_->mapToGlobal(QPoint(button_->width() / 2, button_->height() + 4));
    const int windowBottom = window()->mapToGlobal(QPoint(0, window()->height())).y();
    // Flips above the button when the popover would pass the window's bottom edge. For example,
    // below.y 904 plus height 200 is past a window bottom of 1000, so y becomes the button's top −
    // 4 − 200.
    const int y = below.y() + popover_->height() > windowBottom
                      ? button_->mapToGlobal(QPoint(0, 0)).y() - 4 - popover_->height()
                      : below.y();
    popover_->move(below.x() - popover_->width() / 2, y);
    popover_->show();
    // Focus goes to the field so that typing and Return work at once.
    popover_->tempoField()->setFocus();
}

}  // namespace tessoral
