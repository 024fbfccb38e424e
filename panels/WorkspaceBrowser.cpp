/*
 * Shows a side panel with three tabs (clips, markers and undo history). Each tab is a scroll page
 * of rows that is rebuilt from the StudioStore whenever the store emits a change. Row is a
 * custom-painted button with an optional icon, a wrapped title and an elided subtitle, and its
 * height follows its width. MarkerRow surrounds one marker with a go-to button, an editable name
 * and a delete button, and it sends edits back to the store. The browser keeps rows keyed by id
 * between refreshes: a refresh updates the rows it still needs, deletes rows whose items are gone
 * and moves only the rows that are out of place, while marker rows sit in blocks that split once
 * they grow too long. Clicks on rows call into the store (select, go to, rename, undo, redo), and
 * the store's signals then refresh the panel.
 */
#include "panels/WorkspaceBrowser.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>

#include "model/EditorVocabulary.h"
#include "model/Localization.h"
#include "model/Track.h"
#include "panels/PanelSupport.h"
#include "store/StudioStore.h"
#include "widgets/Eliding.h"
#include "widgets/Fonts.h"
#include "widgets/Icons.h"
#include "widgets/Palette.h"
#include "widgets/SegmentedControl.h"
#include "widgets/Styling.h"
#include "widgets/ToolButton.h"

namespace tessoral {

using panels::qs;

namespace browser {

namespace {

// Padding in pixels on each side of a Row and around a MarkerRow's contents. textWidth subtracts
// it on the left and right, and heightForWidth adds it above and below.
constexpr int kInset = 10;

// The lines of `text` wrapped to `width`, at most `maxLines`, the last one elided.
QStringList wrapped(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    // With no room at all the result is empty. Callers still count at least one line:
    // heightForWidth and paintEvent both take the max with 1.
    if (width <= 0) return lines;
    const QFontMetrics metrics(font);
    // With one line allowed, or a nonpositive limit, no layout is run and the whole text is elided
    // onto one line.
    if (maxLines <= 1) {
        lines << metrics.elidedText(text, Qt::ElideRight, width);
        return lines;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // When the line about to be filled is the last one allowed, everything from its start to
        // the end of the text is elided into it and layout stops. For example, with maxLines 3 the
        // text fills two wrapped lines, and the rest is squeezed into the third.
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // trimmed drops the space that a word break leaves at the end of a wrapped line.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // An empty text yields no valid line, so one empty line keeps the count at one for the height.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

}  // namespace

// The vertical policy is fixed, so the layout takes the height from heightForWidth. Tab focus
// means a mouse click does not take the keyboard focus. The title font and color are defaults
// until setLines replaces them.
Row::Row(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    titleFont_ = Fonts::ui(11);
    titleColor_ = Palette::primaryText();
}

void Row::setSymbol(const QString& symbol, const QColor& color, int size) {
    // The early return skips a repaint when nothing changed; refreshHistory calls this for every
    // row on each refresh.
    if (symbol == symbol_ && color == symbolColor_ && size == symbolSize_) return;
    symbol_ = symbol;
    symbolColor_ = color;
    symbolSize_ = size;
    update();
}

void Row::setLines(const QString& title, const QFont& titleFont, const QColor& titleColor, const QString& subtitle,
                   const QFont& subtitleFont, int maxTitleLines) {
    // Only a change in these four asks the layout for new geometry; a change of title color alone
    // just repaints.
    const bool geometry = title != text() || subtitle != subtitle_ || titleFont != titleFont_ ||
                          maxTitleLines != maxTitleLines_;
    setText(title);
    titleFont_ = titleFont;
    titleColor_ = titleColor;
    subtitle_ = subtitle;
    subtitleFont_ = subtitleFont;
    maxTitleLines_ = maxTitleLines;
    if (geometry) updateGeometry();
    update();
}

void Row::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    update();
}

// Example: at width 220 with a 12 px symbol and spacing 7, the text gets 220 − 10 − 19 − 10 = 181
// px. A row without a symbol loses only the two insets.
int Row::textWidth(int width) const {
    int left = kInset;
    if (!symbol_.isEmpty()) left += symbolSize_ + spacing_;
    return width - left - kInset;
}

// The height is the wrapped title lines times the line height, plus 5 px and one subtitle line if
// there is a subtitle, raised to at least the symbol size, plus the inset top and bottom. Example:
// two 14 px title lines, no subtitle and a 12 px symbol give 28, then 48.
int Row::heightForWidth(int width) const {
    const QFontMetrics title(titleFont_);
    const int lines = std::max<int>(1, int(wrapped(text(), titleFont_, textWidth(width), maxTitleLines_).size()));
    int h = lines * title.height();
    if (!subtitle_.isEmpty()) h += 5 + QFontMetrics(subtitleFont_).height();
    h = std::max(h, symbolSize_);
    return h + 2 * kInset;
}

// Both hints measure at the browser's fixed width less 12 rather than at the current size, so the
// hints stay stable while the row is resized; the minimum width is 40.
QSize Row::sizeHint() const { return {WorkspaceBrowser::kWidth, heightForWidth(WorkspaceBrowser::kWidth - 12)}; }
QSize Row::minimumSizeHint() const { return {40, heightForWidth(WorkspaceBrowser::kWidth - 12)}; }

// Measures exactly as heightForWidth does. The title-and-subtitle block and the icon are each
// centred vertically, so a row taller than it needs keeps its content in the middle.
void Row::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (highlighted_) p.fillRect(rect(), Palette::raised());
    // The pressed overlay is drawn over the highlight, so a highlighted row that is pressed shows
    // both.
    if (isDown()) p.fillRect(rect(), QColor(255, 255, 255, 16));
    const bool enabled = isEnabled();
    // A disabled row draws its icon and text at 40% of their alpha; the initial-state row is
    // disabled while there is nothing to undo.
    auto dim = [enabled](QColor c) {
        if (!enabled) c.setAlphaF(c.alphaF() * 0.4f);
        return c;
    };
    const int w = textWidth(width());
    const QStringList lines = wrapped(text(), titleFont_, w, maxTitleLines_);
    const QFontMetrics tm(titleFont_);
    int blockHeight = int(std::max<qsizetype>(1, lines.size())) * tm.height();
    if (!subtitle_.isEmpty()) blockHeight += 5 + QFontMetrics(subtitleFont_).height();
    int x = kInset;
    if (!symbol_.isEmpty()) {
        const QPixmap icon = Icons::pixmap(symbol_, dim(symbolColor_), symbolSize_, devicePixelRatioF());
        p.drawPixmap(x, (height() - symbolSize_) / 2, icon);
        x += symbolSize_ + spacing_;
    }
    // The block starts half the leftover height down. Example: a row 48 px tall with a 28 px block
    // starts at y = 10.
    int y = (height() - blockHeight) / 2;
    p.setFont(titleFont_);
    p.setPen(dim(titleColor_));
    for (const QString& line : lines) {
        p.drawText(QRect(x, y, w, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += tm.height();
    }
    if (!subtitle_.isEmpty()) {
        // The same 5 px gap that heightForWidth counts between the title and the subtitle.
        y += 5;
        const QFontMetrics sm(subtitleFont_);
        p.setFont(subtitleFont_);
        p.setPen(dim(Palette::secondaryText()));
        p.drawText(QRect(x, y, w, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(subtitle_, Qt::ElideRight, w));
    }
}

void Row::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press is a press like the first: its release runs the click action too.
    doubleClick_ = event->button() == Qt::LeftButton;
    QAbstractButton::mousePressEvent(event);
}

void Row::mouseReleaseEvent(QMouseEvent* event) {
    // The flag is read before the base release emits clicked. So doubleClicked follows clicked,
    // and, like a click, only when the button is released inside the row.
    const bool twice = doubleClick_ && event->button() == Qt::LeftButton;
    // Each left release clears the flag, so the next single click is not taken for a double click.
    if (event->button() == Qt::LeftButton) doubleClick_ = false;
    QAbstractButton::mouseReleaseEvent(event);
    if (twice && rect().contains(event->position().toPoint())) Q_EMIT doubleClicked();
}

// ---- MarkerRow ----

namespace {

// A flat button that draws one icon centred in a square 4 px larger than the icon. The icon is
// darker while pressed and faded when disabled.
class IconButton : public QAbstractButton {
public:
    IconButton(const QString& symbol, const QColor& color, int size, QWidget* parent)
        : QAbstractButton(parent), color_(color), size_(size) {
        setSymbol(symbol);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(size + 4, size + 4);
        setCursor(Qt::PointingHandCursor);
    }
    void setSymbol(const QString& symbol) {
        if (symbol == symbol_) return;
        symbol_ = symbol;
        // The symbol also becomes the object name, so the button can be found by its icon name
        // with findChild.
        setObjectName(symbol);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = color_;
        if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.4f);
        if (isDown()) c = c.darker(130);
        p.drawPixmap((width() - size_) / 2, (height() - size_) / 2, Icons::pixmap(symbol_, c, size_, devicePixelRatioF()));
    }

private:
    QString symbol_;
    QColor color_;
    int size_;
};

}  // namespace

// The row keeps its own copy of the marker, which setMarker replaces. The store is held by
// reference and must outlive the row.
MarkerRow::MarkerRow(StudioStore& store, const SessionMarker& marker, QWidget* parent)
    : QWidget(parent), store_(store), marker_(marker) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInset, kInset, kInset, kInset);
    row->setSpacing(7);
    // Range markers and point markers get different icons; setMarker swaps the icon when a marker
    // changes kind.
    go_ = new IconButton(marker.isRange() ? QStringLiteral("bookmark.square.fill") : QStringLiteral("bookmark.fill"),
                         panels::orange(), 14, this);
    go_->setToolTip(qs(L("Перейти к маркеру")));
    connect(go_, &QAbstractButton::clicked, this, [this] {
        // The copy gives the store a value that a refresh reassigning marker_ during the call
        // cannot change under it.
        const SessionMarker copy = marker_;
        store_.goToMarker(copy);
    });
    row->addWidget(go_);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->setContentsMargins(0, 0, 0, 0);
    field_ = new ElidingLineEdit(this);
    field_->setObjectName(QStringLiteral("markerName"));
    field_->setPlaceholderText(qs(L("Название")));
    field_->setFrame(false);
    field_->setFont(Fonts::ui(11));
    field_->setText(qs(marker.name));
    field_->setCursorPosition(0);  // a long name shows its beginning
    QPalette pal = field_->palette();
    // A transparent base lets the row's background show through the borderless name field.
    pal.setColor(QPalette::Base, QColor(0, 0, 0, 0));
    field_->setPalette(pal);
    // Return and the loss of focus both commit; the second of the two finds the name stored.
    connect(field_, &QLineEdit::editingFinished, this, &MarkerRow::commit);
    column->addWidget(field_);
    time_ = new QLabel(qs(timeLabel(marker.start)), this);
    time_->setFont(Fonts::mono(9));
    QPalette tp = time_->palette();
    tp.setColor(QPalette::WindowText, Palette::secondaryText());
    time_->setPalette(tp);
    column->addWidget(time_);
    row->addLayout(column, 1);

    delete_ = new IconButton(QStringLiteral("xmark"), Palette::secondaryText(), 9, this);
    delete_->setToolTip(qs(L("Удалить маркер")));
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        // The id is copied for the same reason as in the go-to button: marker_ may be reassigned
        // while the store handles the call.
        const Uuid id = marker_.id;
        store_.removeMarker(id);
    });
    row->addWidget(delete_);
    nameControls();
}

// A screen reader tells the rows' controls apart by the marker's name (its time while it has none).
void MarkerRow::nameControls() {
    const std::string marker = marker_.name.empty() ? timeLabel(marker_.start) : marker_.name;
    go_->setAccessibleName(qs(L("{0}: перейти к маркеру", marker)));
    field_->setAccessibleName(qs(L("{0}: название", marker)));
    delete_->setAccessibleName(qs(L("{0}: удалить маркер", marker)));
}

void MarkerRow::setMarker(const SessionMarker& marker) {
    // An equal marker changes nothing. The field's text is replaced only when the name itself
    // differs, so a refresh for a time or kind change leaves a name being typed alone.
    if (marker == marker_) return;
    const bool renamed = marker.name != marker_.name;
    marker_ = marker;
    static_cast<IconButton*>(go_)->setSymbol(marker.isRange() ? QStringLiteral("bookmark.square.fill")
                                                              : QStringLiteral("bookmark.fill"));
    time_->setText(qs(timeLabel(marker.start)));
    if (renamed) {
        field_->setText(qs(marker.name));
        // While the field has focus, the cursor stays where the user put it; otherwise it goes
        // back to the start, as in the constructor.
        if (!field_->hasFocus()) field_->setCursorPosition(0);
    }
    nameControls();
}

void MarkerRow::commit() {
    const Uuid id = marker_.id;
    // The whole field text is sent as the new name, including an empty one.
    store_.renameMarker(id, field_->text().toStdString());
}

}  // namespace browser

// ---- WorkspaceBrowser ----

namespace {

// The placeholder for an empty clip or marker page. It is item 0 of the page's list, and it is
// only ever shown or hidden, never removed, so rows are counted from index 1.
QLabel* emptyText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Fonts::ui(11));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(18, 18, 18, 18);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Palette::secondaryText());
    label->setPalette(pal);
    return label;
}

using styling::divider;

}  // namespace

WorkspaceBrowser::WorkspaceBrowser(StudioStore& store, TransportSignals* transport, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("workspaceBrowser"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Palette::panel());
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The three segments are in tab order; this index is the one that setTab uses for the page and
    // the footer group.
    picker_ = new SegmentedControl({qs(L("Файлы")), qs(L("Метки")), qs(L("История"))}, this);
    picker_->setAccessibleName(qs(L("Навигатор")));
    // The small control size: its texts keep their distance from the dividers in a narrow browser.
    picker_->setFont(Fonts::ui(11, QFont::Medium));
    picker_->setCurrentIndex(0);
    auto* pickerBox = new QHBoxLayout;
    pickerBox->setContentsMargins(9, 9, 9, 9);
    pickerBox->addWidget(picker_);
    column->addLayout(pickerBox);
    // A click on a segment goes through setTab, which also refreshes the footer count for the new
    // tab.
    connect(picker_, &SegmentedControl::activated, this, &WorkspaceBrowser::setTab);
    column->addWidget(divider(this));

    pages_ = new QStackedWidget(this);
    // makePage fills each list pointer through its reference, so clipList_, markerList_ and
    // historyList_ are valid from here on.
    pages_->addWidget(makePage(clipList_));
    pages_->addWidget(makePage(markerList_));
    pages_->addWidget(makePage(historyList_));
    column->addWidget(pages_, 1);
    column->addWidget(divider(this));

    // A list's parentWidget is the page's content widget, which owns the placeholder and the rows.
    noClips_ = emptyText(qs(L("Нет клипов")), clipList_->parentWidget());
    clipList_->addWidget(noClips_);
    noMarkers_ = emptyText(qs(L("Нет маркеров")), markerList_->parentWidget());
    markerList_->addWidget(noMarkers_);
    // Rows follow the first item (the empty text, the initial state); the rest of the page is free.
    clipList_->addStretch(1);
    markerList_->addStretch(1);
    initial_ = new browser::Row(historyList_->parentWidget());
    initial_->setObjectName(QStringLiteral("initialState"));
    initial_->setSymbol(QStringLiteral("clock.arrow.circlepath"), Palette::primaryText(), 13);
    initial_->setLines(qs(L("Начальное состояние")), Fonts::ui(11), Palette::primaryText());
    // -1 tells historyClicked to undo every step still on the undo list.
    connect(initial_, &QAbstractButton::clicked, this, [this] { historyClicked(-1); });
    historyList_->addWidget(initial_);
    historyList_->addStretch(1);

    // Footer: the tab's buttons, a spacer, the count.
    auto* footer = new QWidget(this);
    footer->setFixedHeight(36);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(8, 0, 8, 0);
    footerButtons_ = new QStackedWidget(footer);
    const QColor tint = Palette::primaryText();
    // Each call adds one page to footerButtons_ and one entry to buttons_, so the calls must
    // follow the tab order. refreshFooter reads buttons_[2][0] and buttons_[2][1] as undo and
    // redo.
    auto group = [&](std::vector<ToolButton*> list) {
        auto* box = new QWidget(footerButtons_);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        for (auto* b : list) {
            b->setParent(box);
            b->setToolTip(b->title());
            row->addWidget(b);
        }
        row->addStretch(1);
        footerButtons_->addWidget(box);
        buttons_.push_back(std::move(list));
    };
    group({new ToolButton(QStringLiteral("plus"), qs(L("Добавить аудио")), false, tint, [this] { store_.openPanel(); })});
    group({new ToolButton(QStringLiteral("bookmark"), qs(L("Добавить маркер")), false, tint, [this] { store_.addMarker(); })});
    group({new ToolButton(QStringLiteral("arrow.uturn.backward"), qs(L("Отменить")), false, tint, [this] { store_.undo(); }),
           new ToolButton(QStringLiteral("arrow.uturn.forward"), qs(L("Повторить")), false, tint, [this] { store_.redo(); })});
    footerRow->addWidget(footerButtons_);
    footerRow->addStretch(1);
    count_ = new QLabel(footer);
    count_->setObjectName(QStringLiteral("count"));
    count_->setFont(Fonts::ui(9));
    QPalette cp = count_->palette();
    cp.setColor(QPalette::WindowText, Palette::secondaryText());
    count_->setPalette(cp);
    footerRow->addWidget(count_);
    column->addWidget(footer);

    // A session change can alter the clips, the markers and the counts. The undo and redo name
    // lists drive the history rows, the history count and the enabled state of the undo and redo
    // buttons.
    connect(&store_, &StudioStore::sessionChanged, this, [this] {
        refreshClips();
        refreshMarkers();
        refreshFooter();
    });
    connect(&store_, &StudioStore::selectedIDChanged, this, &WorkspaceBrowser::refreshSelection);
    connect(&store_, &StudioStore::undoNamesChanged, this, [this] {
        refreshHistory();
        refreshFooter();
    });
    connect(&store_, &StudioStore::redoNamesChanged, this, [this] {
        refreshHistory();
        refreshFooter();
    });
    panels::followLocked(this, store_, transport);

    // These fill the pages before any signal arrives; setTab(0) also runs refreshFooter for the
    // first count and the button states.
    refreshClips();
    refreshMarkers();
    refreshHistory();
    setTab(0);
}

// A resizable scroll widget gives the content the viewport's width, so rows wrap to it through
// heightForWidth. Because the horizontal bar is always off, a long name wraps or elides instead of
// scrolling.
QScrollArea* WorkspaceBrowser::makePage(QVBoxLayout*& list) {
    auto* area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(area);
    content->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    list = new QVBoxLayout(content);
    list->setContentsMargins(0, 5, 0, 5);
    list->setSpacing(1);
    area->setWidget(content);
    return area;
}

void WorkspaceBrowser::setTab(int tab) {
    // The clamp keeps any index in 0..2, the range of pages and footer groups.
    tab = std::clamp(tab, 0, 2);
    tab_ = tab;
    picker_->setCurrentIndex(tab);
    pages_->setCurrentIndex(tab);
    footerButtons_->setCurrentIndex(tab);
    refreshFooter();
}

void WorkspaceBrowser::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Shown again, the column starts on its first tab.
    if (!event->spontaneous()) setTab(0);
}

// Collects clips lane by lane, in the session's lane order, then reconciles the rows kept in
// clipRows_ with that list. A clip listed in more than one lane appears once, with the first
// lane's name.
void WorkspaceBrowser::refreshClips() {
    const Session& session = store_.session();
    std::vector<Uuid> order;
    std::map<Uuid, std::pair<const Track*, const Lane*>> rows;
    for (const Lane& lane : session.lanes)
        for (const Track* clip : session.clipsInLane(lane.id)) {
            if (rows.count(clip->id)) continue;
            order.push_back(clip->id);
            rows[clip->id] = {clip, &lane};
        }
    // Rows of clips that are gone go (later: a row may be the sender of what changed the project).
    for (auto it = clipRows_.begin(); it != clipRows_.end();) {
        if (!rows.count(it->first)) {
            clipList_->removeWidget(it->second);
            it->second->hide();
            it->second->deleteLater();
            it = clipRows_.erase(it);
        } else {
            ++it;
        }
    }
    const QFont titleFont = Fonts::ui(11, QFont::Medium);
    const QFont subtitleFont = Fonts::mono(9);
    for (const Uuid& id : order) {
        const auto [clip, lane] = rows[id];
        // operator[] inserts a null pointer for an id seen for the first time, which is how a clip
        // without a row is detected.
        browser::Row*& row = clipRows_[id];
        if (!row) {
            row = new browser::Row(clipList_->parentWidget());
            row->setObjectName(QStringLiteral("clipRow"));
            connect(row, &QAbstractButton::clicked, this, [this, id] { clipClicked(id); });
            connect(row, &browser::Row::doubleClicked, this, [this, id] { clipDoubleClicked(id); });
        }
        row->setSymbol(QStringLiteral("waveform"), Palette::track(clip->color), 14);
        const QString laneName = qs(lane->name);
        row->setLines(qs(clip->name), titleFont, Palette::primaryText(),
                      laneName + QStringLiteral(" · ") + qs(timeLabel(double(clip->audio.frames()) / 48000.0)),
                      subtitleFont);
        row->setToolTip(qs(L("Клип на дорожке «{0}». Двойной щелчок — открыть в редакторе «Волна»", lane->name)));
    }
    // The rows are laid out again only when the order changed. All of them are taken out first,
    // then inserted from index 1, so [a, b, c] lands at 1, 2 and 3 below the placeholder.
    if (order != clipOrder_) {
        for (const Uuid& id : order) clipList_->removeWidget(clipRows_[id]);
        int index = 1;  // after the empty text
        for (const Uuid& id : order) {
            clipList_->insertWidget(index++, clipRows_[id]);
            // A row created under a widget that is already visible stays hidden until it is shown.
            clipRows_[id]->show();
        }
        clipOrder_ = order;
    }
    // The placeholder follows session.tracks, not the rows gathered from the lanes.
    noClips_->setVisible(session.tracks.empty());
    // Called here so that new rows get their highlight at once.
    refreshSelection();
}

void WorkspaceBrowser::refreshSelection() {
    const auto& selected = store_.selectedID();
    // With no selected id, every row is unhighlighted.
    for (auto& [id, row] : clipRows_) row->setHighlighted(selected && *selected == id);
}

void WorkspaceBrowser::refreshMarkers() {
    const auto& markers = store_.session().markers;
    // Most changes leave the markers alone; then no row is touched.
    if (markersShown_ && markers == shownMarkers_) return;
    std::vector<Uuid> order;
    order.reserve(markers.size());
    std::unordered_map<Uuid, const SessionMarker*> byID;
    byID.reserve(markers.size());
    for (const auto& m : markers)
        if (byID.emplace(m.id, &m).second) order.push_back(m.id);
    // By time, as the ruler shows them and Tab walks them: the markers of a project file keep the
    // file's order, which need not be.
    std::stable_sort(order.begin(), order.end(), [&](const Uuid& a, const Uuid& b) { return byID[a]->start < byID[b]->start; });
    // Rows of markers that are gone go (later: a row may be the sender of what changed the project).
    // From the end, so that a block emptied and gone moves none still to be looked at.
    for (std::size_t b = markerBlocks_.size(); b-- > 0;) {
        for (std::size_t i = markerBlocks_[b].rows.size(); i-- > 0;) {
            browser::MarkerRow* row = markerBlocks_[b].rows[i];
            if (byID.count(row->marker().id)) continue;
            markerRows_.erase(row->marker().id);
            takeMarkerRow(b, i);
            row->hide();
            row->deleteLater();
        }
    }
    // Existing rows get their updated marker before any move, so their labels are current wherever
    // they end up.
    for (const Uuid& id : order) {
        auto found = markerRows_.find(id);
        if (found != markerRows_.end()) found->second->setMarker(*byID[id]);  // nothing when the marker is as it was
    }
    // Only a new order moves rows; a rename or a time change that keeps the order only updates
    // rows in place.
    if (order != markerOrder_) placeMarkerRows(order);
    shownMarkers_ = markers;
    markersShown_ = true;
    // The placeholder follows the session's list, so a list of duplicates still hides it.
    noMarkers_->setVisible(markers.empty());
}

namespace {

// A block splits in two past twice this many rows.
constexpr std::size_t kMarkerBlockRows = 16;

}  // namespace

// Puts the rows in `order`, new ones made: only the rows not yet in their place move, so a marker
// added or removed moves one row.
void WorkspaceBrowser::placeMarkerRows(const std::vector<Uuid>& order) {
    // A cursor (block, index) walks the blocks as the ids of `order` are visited. Example: block
    // [a, b, c] and order [a, c, b]. a matches and the cursor moves on; at index 1, c is found
    // further down, taken out and put there, giving [a, c, b]; then b matches at index 2.
    const auto& markers = store_.session().markers;
    std::size_t block = 0, index = 0;  // where the next row of `order` belongs
    for (const Uuid& id : order) {
        // Skips blocks that the cursor has already passed to their end.
        while (block < markerBlocks_.size() && index >= markerBlocks_[block].rows.size()) {
            ++block;
            index = 0;
        }
        // The row already in place costs nothing, which keeps an unchanged stretch of markers
        // untouched.
        if (block < markerBlocks_.size() && markerBlocks_[block].rows[index]->marker().id == id) {
            ++index;
            continue;
        }
        browser::MarkerRow* row = nullptr;
        if (auto found = markerRows_.find(id); found != markerRows_.end()) {
            // A row further down (everything before the cursor is already in place): it moves up here.
            row = found->second;
            for (std::size_t b = block; b < markerBlocks_.size() && row; ++b) {
                auto& rows = markerBlocks_[b].rows;
                // In the cursor's block, the search starts at the cursor, because rows before it
                // are already placed.
                const auto at = std::find(rows.begin() + (b == block ? std::ptrdiff_t(index) : 0), rows.end(), row);
                if (at == rows.end()) continue;
                takeMarkerRow(b, std::size_t(at - rows.begin()));
                break;
            }
        } else {
            // A new row is made from the session's marker with this id; refreshMarkers built
            // `order` from the same markers.
            const auto marker = std::find_if(markers.begin(), markers.end(), [&](const SessionMarker& m) { return m.id == id; });
            row = new browser::MarkerRow(store_, *marker, markerList_->parentWidget());
            markerRows_[id] = row;
        }
        // Past the last block, rows are appended to it while it holds fewer than kMarkerBlockRows.
        // Otherwise a new block is started at the end.
        if (block == markerBlocks_.size() && block > 0 && markerBlocks_[block - 1].rows.size() < kMarkerBlockRows) {
            // After every row: at the end of the last block, or in a new block once that one is full.
            --block;
            index = markerBlocks_[block].rows.size();
        } else if (block == markerBlocks_.size()) {
            index = 0;
        }
        putMarkerRow(block, index, row);
        ++index;
    }
    // From the last block back, so blocks inserted after b do not shift blocks still to be split.
    for (std::size_t b = markerBlocks_.size(); b-- > 0;) splitMarkerBlock(b);
    markerOrder_ = order;
}

// The row stays alive, and the caller decides whether it moves or is deleted. Removing an emptied
// block shifts every later block down by one, which is why callers walk the blocks from the end.
void WorkspaceBrowser::takeMarkerRow(std::size_t block, std::size_t index) {
    MarkerBlock& b = markerBlocks_[block];
    b.list->removeWidget(b.rows[index]);
    b.rows.erase(b.rows.begin() + std::ptrdiff_t(index));
    if (!b.rows.empty()) return;
    // An empty block goes; its rows were all taken out of it, so none goes with it.
    markerList_->removeWidget(b.box);
    b.box->hide();
    b.box->deleteLater();
    markerBlocks_.erase(markerBlocks_.begin() + std::ptrdiff_t(block));
}

void WorkspaceBrowser::insertMarkerBlock(std::size_t at) {
    MarkerBlock made;
    made.box = new QWidget(markerList_->parentWidget());
    made.box->setObjectName(QStringLiteral("markerBlock"));
    made.list = new QVBoxLayout(made.box);
    made.list->setContentsMargins(0, 0, 0, 0);
    // The blocks use the list's spacing, so the gap between rows looks the same inside a block and
    // across the boundary between two blocks.
    made.list->setSpacing(markerList_->spacing());
    // After the empty text and the blocks before it.
    markerList_->insertWidget(int(1 + at), made.box);
    made.box->show();
    markerBlocks_.insert(markerBlocks_.begin() + std::ptrdiff_t(at), made);
}

void WorkspaceBrowser::putMarkerRow(std::size_t block, std::size_t index, browser::MarkerRow* row) {
    // A block index equal to the block count creates a new block at the end. The row index must
    // not exceed that block's row count.
    if (block == markerBlocks_.size()) insertMarkerBlock(block);
    MarkerBlock& b = markerBlocks_[block];
    // A row from another block changes its parent, which hides it and takes the focus from it: a
    // name being typed stays in the field, uncommitted, and the focus comes back to it.
    QWidget* focused = QApplication::focusWidget();
    if (focused && !row->isAncestorOf(focused)) focused = nullptr;
    // The field's earlier blocking state is saved and restored, so a caller that had blocked its
    // signals keeps them blocked.
    const bool wasBlocked = row->field()->blockSignals(true);
    b.list->insertWidget(int(index), row);
    b.rows.insert(b.rows.begin() + std::ptrdiff_t(index), row);
    row->show();
    row->field()->blockSignals(wasBlocked);
    // Only a focus that was inside the moved row and was lost through the move is given back.
    if (focused && !focused->hasFocus()) focused->setFocus(Qt::OtherFocusReason);
}

// Moves the rows of a block past twice the block size into new blocks after it, the last ones first.
void WorkspaceBrowser::splitMarkerBlock(std::size_t block) {
    // Example: a block of 70 rows splits three times, each time moving its last 16 into a new
    // block right after it. That leaves blocks of 22, 16, 16 and 16 in the original order.
    while (markerBlocks_[block].rows.size() > 2 * kMarkerBlockRows) {
        auto& rows = markerBlocks_[block].rows;
        // The moving rows are copied out before they are taken, because taking them changes
        // `rows`.
        const std::vector<browser::MarkerRow*> moving(rows.end() - kMarkerBlockRows, rows.end());
        const std::size_t keep = rows.size() - kMarkerBlockRows;
        // The loop stops at `keep`, which is above 16 here, so the block is never emptied and
        // removed while it is being split.
        for (std::size_t i = rows.size(); i-- > keep;) takeMarkerRow(block, i);
        insertMarkerBlock(block + 1);
        for (std::size_t i = 0; i < moving.size(); ++i) putMarkerRow(block + 1, i, moving[i]);
    }
}

// There is one row per undo name and per redo name, reused between refreshes; only the count
// changes rows, at the end of the list. Each row's click index is fixed when the row is made, and
// it equals the row's position.
void WorkspaceBrowser::refreshHistory() {
    const auto& undo = store_.undoNames();
    const auto& redo = store_.redoNames();
    const std::size_t wanted = undo.size() + redo.size();
    while (historyRows_.size() > wanted) {
        browser::Row* row = historyRows_.back();
        historyRows_.pop_back();
        historyList_->removeWidget(row);
        row->hide();
        row->deleteLater();  // it may be the row whose click got here
    }
    while (historyRows_.size() < wanted) {
        auto* row = new browser::Row(historyList_->parentWidget());
        row->setObjectName(QStringLiteral("historyRow"));
        row->setSpacing(7);
        const int index = int(historyRows_.size());
        connect(row, &QAbstractButton::clicked, this, [this, index] { historyClicked(index); });
        // Position 1 + index is below the initial-state row, which is item 0.
        historyList_->insertWidget(1 + index, row);
        historyRows_.push_back(row);
    }
    const QFont font = Fonts::ui(10);
    for (std::size_t i = 0; i < undo.size(); ++i) {
        browser::Row* row = historyRows_[i];
        // Example: with three undo names, rows 0 and 1 get circles and row 2, the last step done,
        // gets the check mark.
        const bool current = i + 1 == undo.size();
        row->setSymbol(current ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), Palette::accent(), 12);
        row->setLines(qs(undo[i]), font, Palette::primaryText(), {}, {}, 2);
    }
    for (std::size_t k = 0; k < redo.size(); ++k) {
        browser::Row* row = historyRows_[undo.size() + k];
        row->setSymbol(QStringLiteral("arrow.uturn.forward"), Palette::tertiaryText(), 12);
        // Row k shows redo[redo.size() − 1 − k], and historyClicked redoes k + 1 steps for it, so
        // the first redo row shows the last name in the redo list.
        row->setLines(qs(redo[redo.size() - 1 - k]), font, Palette::tertiaryText(), {}, {}, 2);
    }
    // Once the limits dropped older steps, the first row leads back to the state before the oldest
    // step still kept, not to the project as it was opened.
    if (store_.olderStepsDropped() && (!undo.empty() || !redo.empty())) {
        // The oldest step kept is the first undo name, or, with nothing to undo, the last redo
        // name.
        const std::string& oldest = undo.empty() ? redo.back() : undo.front();
        initial_->setLines(qs(L("До шага «{0}»", oldest)), Fonts::ui(11), Palette::primaryText(), {}, {}, 2);
    } else {
        initial_->setLines(qs(L("Начальное состояние")), Fonts::ui(11), Palette::primaryText());
    }
    // With nothing to undo, the initial-state row would do nothing, so it is disabled and drawn
    // faded.
    initial_->setEnabled(!undo.empty());
}

void WorkspaceBrowser::refreshFooter() {
    const auto& s = store_.session();
    switch (tab_) {
        // The count follows the visible tab; the history count includes only undo steps, not redo
        // steps.
        case 0: count_->setText(qs(LP(static_cast<long long>(s.tracks.size()), "{0} клип|{0} клипа|{0} клипов"))); break;
        case 1: count_->setText(qs(LP(static_cast<long long>(s.markers.size()), "{0} метка|{0} метки|{0} меток"))); break;
        default: count_->setText(qs(LP(static_cast<long long>(store_.undoNames().size()), "{0} шаг|{0} шага|{0} шагов"))); break;
    }
    // buttons_[2] is the history group, with undo at index 0 and redo at index 1, as added in the
    // constructor.
    buttons_[2][0]->setEnabled(!store_.undoNames().empty());
    buttons_[2][1]->setEnabled(!store_.redoNames().empty());
}

void WorkspaceBrowser::clipClicked(const Uuid& id) {
    // The id is copied first, so the store gets a value that does not point into the calling row's
    // lambda. The click stops playback, selects the clip and clears the selection range.
    const Uuid copy = id;
    store_.stop();
    store_.setSelectedID(copy);
    store_.setSelection(std::nullopt);
}

void WorkspaceBrowser::clipDoubleClicked(const Uuid& id) {
    const Uuid copy = id;
    store_.setSelectedID(copy);
    // A double click selects the clip and then switches to the waveform editor, with no stop.
    store_.switchMode(EditorMode::waveform);
}

// Example: with 5 undo steps, index 1 undoes 5 − 1 − 1 = 3 steps, leaving 2, so row 1 becomes
// current; -1 undoes all 5. Index 6 is the second redo row (redoIndex 1) and redoes 2 steps.
void WorkspaceBrowser::historyClicked(int index) {
    const int undoCount = int(store_.undoNames().size());
    if (index < 0) {
        for (int i = 0; i < undoCount; ++i) store_.undo();
    } else if (index < undoCount) {
        for (int i = 0; i < undoCount - 1 - index; ++i) store_.undo();
    } else {
        const int redoIndex = index - undoCount;
        for (int i = 0; i <= redoIndex; ++i) store_.redo();
    }
}

std::vector<browser::Row*> WorkspaceBrowser::clipRows() const {
    std::vector<browser::Row*> out;
    // The rows come back in display order; at() throws if an id in clipOrder_ had no row.
    for (const Uuid& id : clipOrder_) out.push_back(clipRows_.at(id));
    return out;
}

std::vector<browser::MarkerRow*> WorkspaceBrowser::markerRows() const {
    std::vector<browser::MarkerRow*> out;
    // The same order as the rows are placed across the marker blocks.
    for (const Uuid& id : markerOrder_) out.push_back(markerRows_.at(id));
    return out;
}

// Returns a copy of the row list in display order, undo rows first.
std::vector<browser::Row*> WorkspaceBrowser::historyRows() const { return historyRows_; }

ToolButton* WorkspaceBrowser::footerButton(int tab, int index) const {
    // Returns nullptr for any tab or index outside the groups built in the constructor.
    if (tab < 0 || tab >= int(buttons_.size()) || index < 0 || index >= int(buttons_[size_t(tab)].size())) return nullptr;
    return buttons_[size_t(tab)][size_t(index)];
}

}  // namespace tessoral
