/*
 * Builds the loudness-matching sheet: a table of clips showing integrated loudness, true peak, the
 * fader gain that would be applied and the predicted peak after it, plus a target picker and a
 * choice between gain-only and processed audio. On construction it snapshots the session's clips
 * and measures them one at a time through PanelWork. Each result renders the clip through its
 * rack, is stored by clip id, and refreshes the rows before the next clip starts. An entry counts
 * only while it still matches its clip's id, revision, rack and bypass. Apply hands the entries,
 * target and mode to the store. Cancel, Escape and window close clear the error and ask the store
 * to hide the sheet.
 */
#include "panels/LoudnessMatchSheet.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "model/Localization.h"
#include "panels/PanelSupport.h"
#include "processing/Loudness.h"
#include "processing/RackRenderer.h"
#include "store/StudioStore.h"
#include "store/TransportSignals.h"
#include "widgets/Accessibility.h"
#include "widgets/Fonts.h"
#include "widgets/Palette.h"
#include "widgets/Spinner.h"
#include "widgets/Styling.h"

namespace tessoral {

using panels::qs;

namespace MatchRows {

namespace {
// Cell marks: an ellipsis for a clip not yet measured, an em dash for no gain, and a
// minus-infinity sign for silence.
const QString kPending = QStringLiteral("\u2026");
const QString kNone = QStringLiteral("\u2014");
const QString kMinusInfinity = QStringLiteral("\u2212\u221E");
}  // namespace

// Any edit that changes the clip's revision, rack contents or bypass makes an earlier measurement
// stale, and the row goes back to pending.
bool isCurrent(const LoudnessMatch::Entry& entry, const Track& clip) {
    return entry.id == clip.id && entry.revision == clip.revision && entry.rack == clip.rack &&
           entry.bypassed == clip.rackBypassed;
}

// The cut-off for highlighting sits 0.05 dB below the ceiling the note shows (−2 for ATSC, −1
// otherwise): for a peak target, a predicted −0.94 is flagged and −0.97 is not.
double threshold(LoudnessTarget target) { return target == LoudnessTarget::atsc ? -1.95 : -0.95; }

// In processing mode the lane gain counts as 0. The predicted peak is lane + true peak + gain, or
// −∞ when there is no current entry or no gain. Example: lane −3, true peak −6 and gain +5 give
// −4, which is not highlighted for a −1 ceiling.
Texts texts(const std::optional<LoudnessMatch::Entry>& entry, LoudnessTarget target, bool processAudio,
            double laneGainDB) {
    Texts t;
    const double lane = processAudio ? 0.0 : laneGainDB;
    std::optional<double> gain;
    if (entry) gain = LoudnessMatch::faderGain(entry->measurement, target, lane);
    const double predicted =
        entry && gain ? lane + entry->measurement.truePeak + *gain : -std::numeric_limits<double>::infinity();
    t.highlighted = predicted > threshold(target);

    if (!entry) {
        t.lufs = kPending;
        t.truePeak = kPending;
    } else {
        const auto& m = entry->measurement;
        // A missing or non-finite LUFS value shows as −∞, and so does a non-finite true peak.
        t.lufs = m.lufs && std::isfinite(*m.lufs) ? panels::fixedText(*m.lufs, 1) : kMinusInfinity;
        t.truePeak = std::isfinite(m.truePeak) ? panels::fixedText(m.truePeak, 1) : kMinusInfinity;
    }
    if (!gain)
        t.gain = kNone;
    else if (!std::isfinite(*gain))
        t.gain = kMinusInfinity + QStringLiteral(" dB");
    else
        t.gain = panels::signedFixedText(*gain, 1) + QStringLiteral(" dB");

    // This test comes first, so in processing mode an over-threshold row reads "лимитер" (the note
    // says a true-peak limiter is written into the audio), while other rows fall through to the
    // dash, −∞ or the number.
    if (processAudio && t.highlighted)
        t.after = qs(L("лимитер"));
    else if (!gain)
        t.after = kNone;
    else if (!std::isfinite(predicted))
        t.after = kMinusInfinity;
    else
        t.after = panels::fixedText(predicted, 1);
    return t;
}

// 26 px per clip plus 4, at least one row high and at most 260: 0 clips give 30, 3 give 82, and 10
// would give 264, which is capped at 260.
int tableHeight(std::size_t clips) {
    const std::size_t n = std::max<std::size_t>(clips, 1);
    return static_cast<int>(std::min<std::size_t>(n * 26 + 4, 260));
}

}  // namespace MatchRows

namespace {

// Fixed widths of columns 1–4; column 0 takes the rest.
constexpr int kWidths[4] = {64, 68, 70, 72};

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    w->setPalette(pal);
}

// The five-column layout shared by the header and the clip rows.
QHBoxLayout* fiveColumns(QLabel* (&cells)[5], QWidget* parent, const QFont& font) {
    // Fills the caller's array with five labels. Plain text keeps clip names from being read as
    // rich text, and the first column ignores its size hint so a long name cannot widen the table.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (int i = 0; i < 5; ++i) {
        cells[i] = new QLabel(parent);
        cells[i]->setFont(font);
        cells[i]->setTextFormat(Qt::PlainText);
        if (i == 0) {
            cells[i]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            cells[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(cells[i], 1);
        } else {
            cells[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cells[i]->setFixedWidth(kWidths[i - 1]);
            row->addWidget(cells[i]);
        }
    }
    return row;
}

// A clip row: 26 high with a hairline along its bottom edge.
class ClipRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints only the bottom hairline; the rows' background is left transparent by the scroll
    // area's style sheet.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), Palette::line());
    }
};

// The order of the entries in the target picker.
const LoudnessTarget kTargets[] = {LoudnessTarget::peak, LoudnessTarget::streaming, LoudnessTarget::podcast,
                                   LoudnessTarget::ebu, LoudnessTarget::atsc};

}  // namespace

MatchLoudnessSheet::MatchLoudnessSheet(StudioStore& store, TransportSignals* transport, QWidget* parent)
    : QWidget(parent), store_(store), transport_(transport) {
    setObjectName(QStringLiteral("matchLoudnessSheet"));
    setFixedWidth(560);
    // Measuring runs through the store's task service, tied to this sheet.
    work_ = std::make_unique<panels::PanelWork>(this, *store_.services().tasks);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(16);

    setWindowTitle(qs(L("Сопоставить громкость")));  // the sheet's title, as a reader names it
    auto* heading = new QLabel(windowTitle(), this);
    heading->setFont(Fonts::ui(20, QFont::DemiBold));
    column->addWidget(heading);
    auto* description = new QLabel(qs(L("Интегральная громкость (BS.1770) и истинный пик каждого клипа после цепочки "
                                        "эффектов, до громкости клипа и дорожки.")),
                                   this);
    description->setFont(Fonts::ui(11));
    description->setWordWrap(true);
    setTextColour(description, Palette::secondaryText());
    column->addWidget(description);

    // The table box.
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("matchTable"));
    box->setStyleSheet(QStringLiteral("#matchTable { background: %1; border-radius: 6px; }").arg(Palette::panel().name()));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(10, 0, 10, 0);
    boxColumn->setSpacing(0);
    QLabel* head[5];
    auto* headRow = new QWidget(box);
    auto* headLayout = fiveColumns(head, headRow, Fonts::ui(10, QFont::DemiBold));
    headLayout->setContentsMargins(0, 6, 0, 6);
    headRow->setLayout(headLayout);
    const QString headers[5] = {qs(L("Клип")), QStringLiteral("LUFS"), qs(L("Пик dBTP")), qs(L("Усиление")),
                                qs(L("Пик после"))};
    for (int i = 0; i < 5; ++i) {
        head[i]->setText(headers[i]);
        setTextColour(head[i], Palette::secondaryText());
    }
    boxColumn->addWidget(headRow);
    auto* line = new QFrame(box);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(Palette::line().name(QColor::HexArgb)));
    boxColumn->addWidget(line);
    scroll_ = new QScrollArea(box);
    scroll_->setObjectName(QStringLiteral("matchRows"));
    scroll_->setAccessibleName(qs(L("Громкость клипов")));  // a stop of Tab: named for a reader
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent scroll area and contents let the box's panel colour show behind the rows.
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* rowsBox = new QWidget(scroll_);
    rowsLayout_ = new QVBoxLayout(rowsBox);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rowsBox);
    boxColumn->addWidget(scroll_);
    column->addWidget(box);

    // Target and mode.
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(new QLabel(qs(L("Цель")), this));
    targetRow->addStretch(1);
    targetBox_ = new QComboBox(this);
    targetBox_->setFixedWidth(230);
    accessibility::labelPicker(targetBox_, qs(L("Цель")));
    for (LoudnessTarget t : kTargets) targetBox_->addItem(qs(title(t)), static_cast<int>(t));
    // The picker starts on the current target_.
    targetBox_->setCurrentIndex(targetBox_->findData(static_cast<int>(target_)));
    // activated fires only on a user choice, so the setCurrentIndex inside setTarget does not call
    // back into it.
    connect(targetBox_, &QComboBox::activated, this,
            [this](int i) { setTarget(static_cast<LoudnessTarget>(targetBox_->itemData(i).toInt())); });
    targetRow->addWidget(targetBox_);
    column->addLayout(targetRow);

    auto* modes = new QVBoxLayout;
    modes->setSpacing(4);
    gainMode_ = new QRadioButton(qs(L("Изменить громкость клипа (без изменения звука)")), this);
    processMode_ = new QRadioButton(qs(L("Обработать звук")), this);
    auto* group = new QButtonGroup(this);
    group->addButton(gainMode_);
    group->addButton(processMode_);
    // Gain-only mode is the one shown checked at the start.
    gainMode_->setChecked(true);
    connect(gainMode_, &QRadioButton::clicked, this, [this] { setProcessAudio(false); });
    connect(processMode_, &QRadioButton::clicked, this, [this] { setProcessAudio(true); });
    modes->addWidget(gainMode_);
    modes->addWidget(processMode_);
    column->addLayout(modes);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setFont(Fonts::ui(10));
    note_->setWordWrap(true);
    setTextColour(note_, Palette::secondaryText());
    column->addWidget(note_);

    column->addWidget(new panels::SheetErrorText(store_, this));

    auto* buttons = new QHBoxLayout;
    progress_ = new QWidget(this);
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(6);
    progressRow->addWidget(new Spinner(12, progress_));
    auto* measuringText = new QLabel(qs(L("Измерение…")), progress_);
    measuringText->setFont(Fonts::ui(11));
    setTextColour(measuringText, Palette::secondaryText());
    progressRow->addWidget(measuringText);
    buttons->addWidget(progress_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(qs(L("Отмена")), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &MatchLoudnessSheet::cancel);
    buttons->addWidget(cancel_);
    apply_ = new QPushButton(qs(L("Применить")), this);
    apply_->setObjectName(QStringLiteral("apply"));
    apply_->setDefault(true);
    styling::makeProminent(apply_);
    connect(apply_, &QPushButton::clicked, this, &MatchLoudnessSheet::apply);
    buttons->addWidget(apply_);
    column->addLayout(buttons);

    // Escape and the window manager's close run "Отмена" (the error goes before the flag).
    if (auto* dialog = qobject_cast<QDialog*>(parent)) dialog->installEventFilter(this);

    // Session edits rebuild the rows; busy and recording changes only affect the controls, through
    // the store's locked state.
    connect(&store_, &StudioStore::sessionChanged, this, &MatchLoudnessSheet::refreshRows);
    connect(&store_, &StudioStore::busyChanged, this, &MatchLoudnessSheet::refreshControls);
    if (transport_) connect(transport_, &TransportSignals::recordingChanged, this, &MatchLoudnessSheet::refreshControls);

    // The measuring pass over the clips as they are now; clips added later stay unmeasured.
    pass_ = store_.session().tracks;
    refreshRows();
    // Starts the measuring chain at the first clip of the snapshot.
    measureFrom(0);
}

MatchLoudnessSheet::~MatchLoudnessSheet() {
    // A clip being measured finishes on its worker; its result is dropped with the sheet.
    cancelled_->store(true);
}

// Escape and close both go to cancel(). The close event is ignored, so the dialog does not close
// itself; hiding is left to the store's flag.
bool MatchLoudnessSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancel();
        return true;
    }
    if (event->type() == QEvent::Close) {
        cancel();
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Measures one clip, and its completion starts the next, so only one render runs at a time. Past
// the end, the pass ends, the snapshot is dropped and Apply may enable.
void MatchLoudnessSheet::measureFrom(std::size_t index) {
    if (cancelled_->load()) return;
    if (index >= pass_.size()) {
        measuring_ = false;
        pass_.clear();
        refreshControls();
        return;
    }
    // The clip is copied so the worker touches neither the snapshot nor the session.
    const Track clip = pass_[index];
    auto cancelled = cancelled_;
    work_->run(
        [clip, cancelled]() -> std::optional<LoudnessMatch::Entry> {
            // A clip whose job starts after cancellation skips rendering altogether.
            if (cancelled->load()) return std::nullopt;
            const AudioData audio = RackRenderer::render(clip);
            return LoudnessMatch::Entry{clip.id, clip.revision, clip.rack, clip.rackBypassed, LoudnessMeasurement(audio)};
        },
        [this, index](TaskResult<std::optional<LoudnessMatch::Entry>> result) {
            if (cancelled_->load()) return;
            // A clip whose rendering failed is skipped without a word.
            if (result.ok() && result.value()) {
                const LoudnessMatch::Entry& entry = *result.value();
                // Keyed by clip id, so a newer measurement of the same clip replaces the older
                // one.
                entries_[entry.id] = entry;
                refreshRows();
            }
            // The chain moves on whether or not the result arrived.
            measureFrom(index + 1);
        });
}

void MatchLoudnessSheet::setTarget(LoudnessTarget target) {
    target_ = target;
    const int at = targetBox_->findData(static_cast<int>(target));
    // The box is moved only when it differs, so a change made from the box itself is not
    // re-applied.
    if (targetBox_->currentIndex() != at) targetBox_->setCurrentIndex(at);
    refreshRows();
}

void MatchLoudnessSheet::setProcessAudio(bool processAudio) {
    processAudio_ = processAudio;
    (processAudio ? processMode_ : gainMode_)->setChecked(true);
    refreshRows();
}

void MatchLoudnessSheet::cancel() {
    store_.setError(std::nullopt);
    store_.setShowMatchLoudness(false);
}

void MatchLoudnessSheet::apply() {
    // Returns while Apply is disabled: measuring, no entries yet, or the store locked.
    if (!apply_->isEnabled()) return;
    store_.setError(std::nullopt);
    store_.matchLoudness(entries_, target_, processAudio_);
}

// Rows are reused by clip id or created, and moved only when out of place. Rows of clips no longer
// in the session are deleted immediately after the loop. The table height and scroll bar policy
// then follow the clip count.
void MatchLoudnessSheet::refreshRows() {
    const Session& session = store_.session();
    std::map<Uuid, Row> kept;
    int position = 0;
    for (const Track& clip : session.tracks) {
        Row row;
        if (auto it = rows_.find(clip.id); it != rows_.end()) {
            row = it->second;
            rows_.erase(it);
        } else {
            row.widget = new ClipRow(rowsLayout_->parentWidget());
            row.widget->setFixedHeight(26);
            // The numbers stand right-aligned in fixed columns: they end at one edge.
            const QFont font = Fonts::ui(11);
            row.widget->setLayout(fiveColumns(row.cells, row.widget, font));
        }
        if (rowsLayout_->indexOf(row.widget) != position) {
            rowsLayout_->removeWidget(row.widget);
            rowsLayout_->insertWidget(position, row.widget);
        }
        ++position;
        std::optional<LoudnessMatch::Entry> entry;
        if (auto e = entries_.find(clip.id); e != entries_.end() && MatchRows::isCurrent(e->second, clip))
            entry = e->second;
        // A clip without a lane counts a lane gain of 0.
        const Lane* lane = session.lane(clip);
        const auto t = MatchRows::texts(entry, target_, processAudio_, lane ? lane->gainDB : 0.0);
        row.cells[0]->setText(qs(clip.name));
        row.cells[1]->setText(t.lufs);
        row.cells[2]->setText(t.truePeak);
        row.cells[3]->setText(t.gain);
        row.cells[4]->setText(t.after);
        row.highlighted = t.highlighted;
        setTextColour(row.cells[4], t.highlighted ? panels::orange() : Palette::primaryText());
        kept[clip.id] = row;
    }
    for (auto& [id, row] : rows_) {
        rowsLayout_->removeWidget(row.widget);
        delete row.widget;
    }
    rows_ = std::move(kept);
    scroll_->setFixedHeight(MatchRows::tableHeight(session.tracks.size()));
    // Above 260 px of rows (10 clips need 264) the scroll bar is always shown; below that it
    // appears only as needed.
    scroll_->setVerticalScrollBarPolicy(session.tracks.size() * 26 + 4 > 260 ? Qt::ScrollBarAlwaysOn
                                                                             : Qt::ScrollBarAsNeeded);
    refreshControls();
}

void MatchLoudnessSheet::refreshControls() {
    // The ceiling is −2 dBTP for ATSC and −1 otherwise, written with no decimals, as in "−1 dBTP".
    const double ceiling = target_ == LoudnessTarget::atsc ? -2.0 : -1.0;
    const QString ceilingText = panels::fixedText(ceiling, 0) + QStringLiteral(" dBTP");
    note_->setText(processAudio_
                       ? qs(L("Цепочка эффектов, усиление и лимитер истинного пика (потолок {0}) записываются в звук, "
                              "громкость клипа сбрасывается на 0 dB.",
                              ceilingText.toStdString()))
                       : qs(L("Меняется только громкость клипа (−60…+12 dB), фейдеры дорожек не трогаются. Если пик "
                              "после превысит потолок {0}, он подсвечивается оранжевым.",
                              ceilingText.toStdString())));
    progress_->setVisible(measuring_);
    // Apply needs the pass finished, at least one entry and an unlocked store.
    apply_->setEnabled(!measuring_ && !entries_.empty() && !store_.locked());
}

// The five cell texts of a clip's row, or an empty list for a clip with no row.
QStringList MatchLoudnessSheet::rowTexts(const Uuid& clipID) const {
    const auto it = rows_.find(clipID);
    if (it == rows_.end()) return {};
    QStringList out;
    for (QLabel* cell : it->second.cells) out << cell->text();
    return out;
}

// False for a clip with no row.
bool MatchLoudnessSheet::rowHighlighted(const Uuid& clipID) const {
    const auto it = rows_.find(clipID);
    return it != rows_.end() && it->second.highlighted;
}

}  // namespace tessoral
