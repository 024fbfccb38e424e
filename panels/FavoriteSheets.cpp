/*
 * Builds the effect-favourites sheets: one that saves the selected clip's effect chain under a
 * name, a manager that lists saved favourites as editable rows, and a host view that swaps between
 * these and the batch sheet. The sheets read StudioStore and act only by calling its methods. The
 * store's signals drive every refresh. The host follows store.effectsSheet(): a new value replaces
 * the shown child, while nullopt leaves the content in place for the host to close. The manager
 * reuses rows by favourite id, and any widget whose own button may have started the change is
 * removed with deleteLater.
 */
#include "panels/FavoriteSheets.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "model/EffectPreset.h"
#include "model/Localization.h"
#include "panels/BatchSheet.h"
#include "panels/ChainSummary.h"
#include "panels/PanelSupport.h"
#include "panels/ProcessingSheetStyle.h"
#include "store/StudioStore.h"
#include "widgets/Fonts.h"
#include "widgets/Icons.h"
#include "widgets/Palette.h"

namespace tessoral {

using panels::qs;

namespace {

QFont headline() { return Fonts::ui(13, QFont::DemiBold); }

// True only for a key press of Return or keypad Enter; key releases and all other event types give
// false.
bool isReturn(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Blanks and tabs removed at both ends.
QString trimmedBlanks(const QString& text) {
    // Unlike QString::trimmed, newlines and other whitespace stay; for example " \tA b\t" gives "A
    // b", and a name of only blanks and tabs gives an empty string, which both save paths treat as
    // no name.
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Null when nothing is selected; otherwise a pointer into the session's track list, so it should
// not be kept past a session change.
const Track* selectedClip(const StudioStore& store) {
    const auto index = store.selectedIndex();
    return index ? &store.session().tracks[*index] : nullptr;
}

// Auto-default is off so a focused button does not take Return; only a button marked setDefault
// answers it.
QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    return b;
}

// A 22×22 button that draws nothing but a 14 px trash icon, centred at an offset of (22 − 14) / 2
// = 4 on each axis.
class TrashButton : public QAbstractButton {
public:
    explicit TrashButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("trash"));
        setFixedSize(22, 22);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = Palette::secondaryText();
        // A disabled button fades to 40% of the colour's alpha; a pressed one switches to the
        // primary text colour, which replaces any fade.
        if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.4f);
        if (isDown()) c = Palette::primaryText();
        p.drawPixmap((width() - 14) / 2, (height() - 14) / 2,
                     Icons::pixmap(QStringLiteral("trash"), c, 14, devicePixelRatioF()));
    }
};

}  // namespace

// ---- SaveFavoriteSheet ----

SaveFavoriteSheet::SaveFavoriteSheet(StudioStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("saveFavoriteSheet"));
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    setWindowTitle(qs(L("Сохранить цепочку в избранное")));  // the sheet's title, as a reader names it
    column->addWidget(panels::style::label(windowTitle(), headline(), Palette::primaryText(), this));

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setPlaceholderText(qs(L("Название")));
    // The default name, counted from the favourites there are now.
    name_->setText(qs(L("Цепочка {0}", store_.favorites().size() + 1)));
    // The filter lets Return in the field call save() directly, without going through the default
    // button.
    name_->installEventFilter(this);
    column->addWidget(name_);
    summary_ = panels::style::note(QString(), 11, this);
    summary_->setObjectName(QStringLiteral("summary"));
    column->addWidget(summary_);
    empty_ = panels::style::note(qs(L("В цепочке выбранного клипа нет эффектов.")), 12, this);
    column->addWidget(empty_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = button(qs(L("Отмена")), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Cancel only clears the store's sheet choice; EffectsSheetView then keeps this content until
    // the host closes the sheet.
    connect(cancel_, &QPushButton::clicked, this, [this] { store_.setEffectsSheet(std::nullopt); });
    buttons->addWidget(cancel_);
    save_ = button(qs(L("Сохранить")), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setDefault(true);
    panels::style::makeProminent(save_);
    connect(save_, &QPushButton::clicked, this, &SaveFavoriteSheet::save);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // Refreshing on text, session and selection changes keeps the Save button and the empty note
    // in step with the chosen clip; the call below sets the first state.
    connect(name_, &QLineEdit::textChanged, this, &SaveFavoriteSheet::refresh);
    connect(&store_, &StudioStore::sessionChanged, this, &SaveFavoriteSheet::refresh);
    connect(&store_, &StudioStore::selectedIDChanged, this, &SaveFavoriteSheet::refresh);
    refresh();
}

// A chain exists only when a clip is selected and its rack is not empty; without one the field and
// summary hide and the empty note shows, and Save also needs a name that is not blank.
void SaveFavoriteSheet::refresh() {
    const Track* clip = selectedClip(store_);
    const bool hasChain = clip && !clip->rack.empty();
    name_->setVisible(hasChain);
    summary_->setVisible(hasChain);
    empty_->setVisible(!hasChain);
    if (hasChain) summary_->setText(chainSummary(clip->rack));
    save_->setEnabled(hasChain && !trimmedBlanks(name_->text()).isEmpty());
}

// Both the Save button and Return in the field call this. The Return path bypasses the button's
// enabled state, so the checks are repeated here.
void SaveFavoriteSheet::save() {
    const Track* clip = selectedClip(store_);
    if (!clip || clip->rack.empty()) return;
    if (trimmedBlanks(name_->text()).isEmpty()) return;
    // The name goes to the store as typed, blanks included; trimming only decides whether it
    // counts as empty.
    const std::string name = name_->text().toStdString();
    store_.saveFavorite(name);
    // Closes whatever the store decided (a refusal shows in the window's alert).
    store_.setEffectsSheet(std::nullopt);
}

bool SaveFavoriteSheet::eventFilter(QObject* watched, QEvent* event) {
    // Return in the field saves, once: the event goes no further, so the default button stays out.
    if (watched == name_ && isReturn(event)) {
        save();
        return true;
    }
    // Events other than Return in the name field go through untouched.
    return QWidget::eventFilter(watched, event);
}

// ---- FavoriteRow ----

FavoriteRow::FavoriteRow(StudioStore& store, TransportSignals* transport, const EffectFavorite& favorite,
                         QWidget* parent)
    : QWidget(parent), store_(store), favorite_(favorite) {
    setObjectName(QStringLiteral("favoriteRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(8);
    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    // Frameless with a transparent base, the name reads like a label but stays editable in place.
    name_ = new QLineEdit(qs(favorite.name), this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setPlaceholderText(qs(L("Название")));
    name_->setFrame(false);
    name_->setFont(Fonts::ui(12, QFont::Medium));
    QPalette pal = name_->palette();
    pal.setColor(QPalette::Base, QColor(0, 0, 0, 0));
    name_->setPalette(pal);
    name_->installEventFilter(this);
    text->addWidget(name_);
    summary_ = panels::style::note(QString(), 10, this);
    summary_->setObjectName(QStringLiteral("summary"));
    // Caps the summary at two text lines plus 2 px.
    summary_->setMaximumHeight(2 * summary_->fontMetrics().lineSpacing() + 2);
    text->addWidget(summary_);
    row->addLayout(text, 1);

    replace_ = button(qs(L("Заменить")), this);
    replace_->setObjectName(QStringLiteral("replace"));
    replace_->setToolTip(qs(L("Заменить цепочку выбранного клипа")));
    replace_->setFont(Fonts::ui(11));
    connect(replace_, &QPushButton::clicked, this, [this] {
        // The favourite is copied first: if a store signal raised during the call reaches
        // setFavorite, favorite_ is overwritten, and the copy keeps the argument from changing
        // under the store.
        const EffectFavorite copy = favorite_;
        store_.applyFavorite(copy, false);
    });
    row->addWidget(replace_);
    append_ = button(qs(L("Добавить")), this);
    append_->setObjectName(QStringLiteral("append"));
    append_->setToolTip(qs(L("Добавить эффекты в конец цепочки (не более 8)")));
    append_->setFont(Fonts::ui(11));
    connect(append_, &QPushButton::clicked, this, [this] {
        const EffectFavorite copy = favorite_;
        store_.applyFavorite(copy, true);
    });
    row->addWidget(append_);
    auto* trash = new TrashButton(this);
    trash->setToolTip(qs(L("Удалить из избранного")));
    connect(trash, &QAbstractButton::clicked, this, [this] {
        // The id is copied before the call, because deleting makes the manager schedule this row
        // for deletion.
        const Uuid id = favorite_.id;
        store_.deleteFavorite(id);
    });
    delete_ = trash;
    row->addWidget(trash);

    panels::followLocked(this, store_, transport);
    // The name was already set from this favourite, so here setFavorite only fills the summary.
    setFavorite(favorite);
}

// The name text is rewritten only when the stored name changed, so an unsubmitted edit in the
// field survives refreshes that do not rename; an empty chain shows "Без эффектов".
void FavoriteRow::setFavorite(const EffectFavorite& favorite) {
    const bool renamed = favorite.name != favorite_.name;
    favorite_ = favorite;
    if (renamed) name_->setText(qs(favorite.name));
    summary_->setText(favorite.slots.empty() ? qs(L("Без эффектов")) : chainSummary(favorite.slots));
}

// The text is sent to the store exactly as typed, with no trimming here.
bool FavoriteRow::eventFilter(QObject* watched, QEvent* event) {
    // Return renames and stops here: the sheet's default button ("Готово") never sees it.
    if (watched == name_ && isReturn(event)) {
        const Uuid id = favorite_.id;
        store_.renameFavorite(id, name_->text().toStdString());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- FavoritesManagerSheet ----

FavoritesManagerSheet::FavoritesManagerSheet(StudioStore& store, TransportSignals* transport, QWidget* parent)
    : QWidget(parent), store_(store), transport_(transport) {
    setObjectName(QStringLiteral("favoritesManagerSheet"));
    setFixedWidth(540);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    setWindowTitle(qs(L("Избранные цепочки эффектов")));  // the sheet's title, as a reader names it
    column->addWidget(panels::style::label(windowTitle(), headline(), Palette::primaryText(), this));

    empty_ = panels::style::note(
        qs(L("Пока пусто. Настройте цепочку эффектов клипа и выберите «Эффекты → Сохранить цепочку в избранное…».")), 12,
        this);
    column->addWidget(empty_);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("favoritesList"));
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(220);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(list_);
    rowsLayout_->setContentsMargins(4, 4, 4, 4);
    rowsLayout_->setSpacing(2);
    // A trailing stretch keeps the rows at the top; refresh inserts rows at indices ahead of it.
    rowsLayout_->addStretch(1);
    scroll->setWidget(list_);
    column->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    saveCurrent_ = button(qs(L("Сохранить текущую цепочку…")), this);
    saveCurrent_->setObjectName(QStringLiteral("saveCurrent"));
    // Asking for the save sheet makes EffectsSheetView replace this whole sheet.
    connect(saveCurrent_, &QPushButton::clicked, this, [this] { store_.setEffectsSheet(EffectsSheet::saveFavorite); });
    buttons->addWidget(saveCurrent_);
    buttons->addStretch(1);
    done_ = button(qs(L("Готово")), this);
    done_->setObjectName(QStringLiteral("done"));
    done_->setDefault(true);
    panels::style::makeProminent(done_);
    connect(done_, &QPushButton::clicked, this, [this] { store_.setEffectsSheet(std::nullopt); });
    buttons->addWidget(done_);
    column->addLayout(buttons);

    connect(&store_, &StudioStore::favoritesChanged, this, &FavoritesManagerSheet::refresh);
    connect(&store_, &StudioStore::sessionChanged, this, &FavoritesManagerSheet::refresh);
    connect(&store_, &StudioStore::selectedIDChanged, this, &FavoritesManagerSheet::refresh);
    refresh();
}

// Rows are reconciled by id. Each favourite, in store order, either takes its existing row (the
// map entry is nulled to mark it used) or gets a new row. Then every row is re-inserted in that
// order. Example: rows A, B, C with store order C, A keep C and A, delete B's row, and lay out C,
// A.
void FavoritesManagerSheet::refresh() {
    const auto& favorites = store_.favorites();
    std::vector<std::pair<Uuid, FavoriteRow*>> next;
    std::map<Uuid, FavoriteRow*> kept;
    for (auto& [id, row] : rows_) kept[id] = row;
    for (const EffectFavorite& f : favorites) {
        auto it = kept.find(f.id);
        if (it != kept.end() && it->second) {
            it->second->setFavorite(f);
            next.emplace_back(f.id, it->second);
            it->second = nullptr;
        } else if (it == kept.end()) {
            next.emplace_back(f.id, new FavoriteRow(store_, transport_, f, list_));
            // Marking a new id as used means a repeated id in the store's list gets no second row.
            kept[f.id] = nullptr;
        }
    }
    // Rows of deleted favourites go later: a row's own button may have got us here.
    for (auto& [id, row] : kept)
        if (row) {
            rowsLayout_->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    // Taking every kept row out first lets the loop below insert them at 0, 1, 2… in store order.
    for (auto& [id, row] : next) rowsLayout_->removeWidget(row);
    int index = 0;
    for (auto& [id, row] : next) {
        rowsLayout_->insertWidget(index++, row);
        row->show();
    }
    rows_ = std::move(next);
    const bool empty = favorites.empty();
    empty_->setVisible(empty);
    // setWidget placed the list in the scroll area's viewport, so two parents up is the scroll
    // area itself, which hides when there are no favourites.
    list_->parentWidget()->parentWidget()->setVisible(!empty);
    const Track* clip = selectedClip(store_);
    // Saving the current chain needs a selected clip whose rack has effects.
    saveCurrent_->setEnabled(clip && !clip->rack.empty());
}

// Rows in display order, without their ids.
std::vector<FavoriteRow*> FavoritesManagerSheet::rows() const {
    std::vector<FavoriteRow*> out;
    for (const auto& [id, row] : rows_) out.push_back(row);
    return out;
}

// ---- EffectsSheetView ----

EffectsSheetView::EffectsSheetView(StudioStore& store, TransportSignals* transport, QWidget* parent)
    : QWidget(parent), store_(store), transport_(transport) {
    setObjectName(QStringLiteral("effectsSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&store_, &StudioStore::effectsSheetChanged, this, &EffectsSheetView::follow);
    // Shows the sheet the store already asks for at construction.
    follow();
}

void EffectsSheetView::follow() {
    const auto& wanted = store_.effectsSheet();
    // None: the host closes the sheet; the content stays until then.
    if (!wanted || wanted == shown_) return;
    if (child_) {
        child_->hide();
        layout()->removeWidget(child_);
        // Hidden and taken out of the layout at once, but freed only later.
        child_->deleteLater();  // a button of it may have asked for the switch
    }
    // Every EffectsSheet value creates a fresh child parented to this view.
    switch (*wanted) {
        case EffectsSheet::saveFavorite: child_ = new SaveFavoriteSheet(store_, this); break;
        case EffectsSheet::manageFavorites: child_ = new FavoritesManagerSheet(store_, transport_, this); break;
        case EffectsSheet::batch: child_ = new BatchProcessSheet(store_, transport_, this); break;
    }
    shown_ = wanted;
    setWindowTitle(child_->windowTitle());  // the sheet shown names the window
    layout()->addWidget(child_);
    child_->show();
    // Focusing and selecting the name means typing replaces the default name outright.
    if (auto* save = qobject_cast<SaveFavoriteSheet*>(child_.data())) {
        save->nameField()->setFocus();
        save->nameField()->selectAll();
    }
}

}  // namespace tessoral
