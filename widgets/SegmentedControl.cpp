/*
 * A row of equal-width choices that paints the current one highlighted and emits activated for a
 * released click, an arrow key or a screen reader's press; it never changes its own choice, which
 * the owner sets through setCurrentIndex. For assistive technology it is a group whose children
 * are per-segment radio-button interfaces, created lazily and kept by registered id. The factory
 * that builds that group is installed once, by the first control constructed. setCurrentIndex and
 * focus-in send the state and focus events a screen reader needs to follow the choice.
 */
#include "widgets/SegmentedControl.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <vector>

#include "widgets/Fonts.h"
#include "widgets/Palette.h"

namespace tessoral {

namespace {

// For a screen reader the control is a group of choices: one radio button per segment, the current
// one checked (and focused while the control has the focus); pressing one chooses it as a click would.
class SegmentAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentAccessible(SegmentedControl* control, int index) : control_(control), index_(index) {}
    // The control is held by QPointer, so a child outliving the control, or an index past a
    // shrunken list, turns invalid instead of dangling.
    bool isValid() const override { return control_ && index_ < control_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return control_ ? control_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(control_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? control_->segmentText(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = control_->segmentRect(index_);
        // Screen coordinates, as the accessibility API expects: the segment's local top-left
        // mapped to global.
        return {control_->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) return s;
        s.checkable = s.focusable = true;
        s.checked = control_->currentIndex() == index_;
        // Focus is reported on the checked segment only, matching focusChild of the group.
        s.focused = s.checked && control_->hasFocus();
        s.disabled = !control_->isEnabled();
        s.invisible = !control_->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        // Emits as a click would; the checked state changes only when the owner answers with
        // setCurrentIndex.
        if (name == pressAction() && isValid() && control_->isEnabled()) Q_EMIT control_->activated(index_);
    }

private:
    QPointer<SegmentedControl> control_;
    int index_;
};

class SegmentedAccessible final : public QAccessibleWidget {
public:
    explicit SegmentedAccessible(SegmentedControl* control) : QAccessibleWidget(control, QAccessible::Grouping) {}
    ~SegmentedAccessible() override {
        // Children registered by child() go away with the group.
        for (const QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return control()->count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Grows on demand to index + 1, where a zero id means not registered yet; mutable because
        // child() is const.
        if (ids_.size() <= std::size_t(index)) ids_.resize(std::size_t(index) + 1, 0);
        if (!ids_[std::size_t(index)]) ids_[std::size_t(index)] = QAccessible::registerAccessibleInterface(new SegmentAccessible(control(), index));
        return QAccessible::accessibleInterface(ids_[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < ids_.size(); ++i)
            if (ids_[i] && QAccessible::accessibleInterface(ids_[i]) == child) return int(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // x and y arrive in screen coordinates.
        const QPoint at = control()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (control()->segmentRect(i).contains(at)) return child(i);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return control()->hasFocus() && control()->currentIndex() >= 0 ? child(control()->currentIndex()) : nullptr;
    }

private:
    SegmentedControl* control() const { return static_cast<SegmentedControl*>(widget()); }
    mutable std::vector<QAccessible::Id> ids_;
};

QAccessibleInterface* segmentedFactory(const QString&, QObject* object) {
    // Any other object gets null, leaving it to the other factories.
    if (auto* control = qobject_cast<SegmentedControl*>(object)) return new SegmentedAccessible(control);
    return nullptr;
}

// The segment that now holds the focus, told to a screen reader.
void announceFocus(SegmentedControl* control) {
    if (!QAccessible::isActive() || !control->hasFocus() || control->currentIndex() < 0) return;
    QAccessibleEvent event(control, QAccessible::Focus);
    // The child index names which segment took the focus.
    event.setChild(control->currentIndex());
    QAccessible::updateAccessibility(&event);
}

}  // namespace

SegmentedControl::SegmentedControl(const QStringList& segments, QWidget* parent)
    : QWidget(parent), segments_(segments) {
    // A function-local static runs the installation once per process, on the first construction.
    static const bool installed = [] {
        QAccessible::installFactory(segmentedFactory);
        return true;
    }();
    (void)installed;
    // Tab only: a click chooses a segment without taking the focus.
    setFocusPolicy(Qt::TabFocus);
    setFont(Fonts::ui(12, QFont::Medium));
    setFixedHeight(24);
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics fm(font());
    int w = 0;
    // Six pixels between a text and the dividers on either side.
    for (const auto& s : segments_) w = std::max(w, fm.horizontalAdvance(s) + 12);
    // Every segment is as wide as the widest text needs; texts of 8 and 30 pixels give 42 × 2 =
    // 84.
    return {w * std::max(1, count()), 24};
}

QSize SegmentedControl::minimumSizeHint() const {
    const QFontMetrics fm(font());
    int w = 0;
    // The minimum packs the texts tighter, using kTextInset on each side instead of six pixels.
    for (const auto& s : segments_) w = std::max(w, fm.horizontalAdvance(s) + 2 * kTextInset);
    return {w * std::max(1, count()), 24};
}

void SegmentedControl::setCurrentIndex(int index) {
    // Any index out of range means no choice, so −5 and 7 both become −1, and a second −1 returns
    // early.
    if (index < 0 || index >= count()) index = -1;
    if (index == current_) return;
    const int was = current_;
    current_ = index;
    update();
    if (QAccessible::isActive()) {
        QAccessible::State checked;
        checked.checked = true;
        // Both the segment left and the one chosen report a checked change; −1 has no child to
        // report.
        for (const int i : {was, index}) {
            if (i < 0) continue;
            QAccessibleStateChangeEvent event(this, checked);
            event.setChild(i);
            QAccessible::updateAccessibility(&event);
        }
        announceFocus(this);
    }
}

QRect SegmentedControl::segmentRect(int index) const {
    if (count() == 0 || index < 0 || index >= count()) return {};
    const int w = width();
    // Integer division spreads the remainder: a width of 100 over 3 gives edges 0, 33, 66, 100, so
    // the segments tile with no gap.
    const int x0 = w * index / count();
    const int x1 = w * (index + 1) / count();
    return QRect(x0, 0, x1 - x0, height());
}

int SegmentedControl::segmentAt(const QPoint& pos) const {
    for (int i = 0; i < count(); ++i)
        if (segmentRect(i).contains(pos)) return i;
    return -1;
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    // The half-pixel inset puts the one-pixel focus stroke on whole pixels.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath bg;
    bg.addRoundedRect(outer, 6, 6);
    p.fillPath(bg, Palette::raised());
    for (int i = 0; i < count(); ++i) {
        const QRectF r = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
        if (i == current_) {
            QPainterPath sel;
            sel.addRoundedRect(r, 5, 5);
            p.fillPath(sel, QColor::fromRgbF(1, 1, 1, 0.16f));
        } else if (i > 0 && i - 1 != current_) {
            p.fillRect(QRectF(segmentRect(i).left() - 0.5, 6, 1, height() - 12), Palette::line());
        }
        p.setPen(i == current_ ? QColor(Qt::white) : Palette::primaryText());
        p.drawText(r, Qt::AlignCenter, segments_[i]);
    }
    // The accent outline needs the focus and a keyboard arrival.
    if (hasFocus() && keyboardFocus_) {
        p.setPen(QPen(Palette::accent(), 1));
        p.drawPath(bg);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    // A press outside every segment stores −1, so no release can click.
    if (event->button() == Qt::LeftButton) pressed_ = segmentAt(event->position().toPoint());
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    const int was = pressed_;
    pressed_ = -1;
    if (event->button() != Qt::LeftButton || was < 0) return;
    // A click counts only when released over the segment it pressed.
    if (segmentAt(event->position().toPoint()) == was) Q_EMIT activated(was);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    // In right-to-left layouts the arrows swap direction.
    if (event->key() == Qt::Key_Left) step = layoutDirection() == Qt::RightToLeft ? 1 : -1;
    if (event->key() == Qt::Key_Right) step = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    // Return chooses nothing new, and is no press of the window's default button either.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    if (step == 0 || count() == 0) {
        // Unhandled keys go to the base, which leaves them to the parents.
        QWidget::keyPressEvent(event);
        return;
    }
    // With no choice either arrow picks segment 0; at an end the next index is out of range and
    // nothing is emitted, with no wrap.
    const int next = current_ < 0 ? 0 : current_ + step;
    if (next >= 0 && next < count()) Q_EMIT activated(next);
}

void SegmentedControl::changeEvent(QEvent* event) {
    // A control disabled mid-press gets no release, so the press is dropped.
    if (event->type() == QEvent::EnabledChange) pressed_ = -1;
    QWidget::changeEvent(event);
}

void SegmentedControl::focusInEvent(QFocusEvent* event) {
    // The ring shows only when the keyboard brought the focus here.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QWidget::focusInEvent(event);
    update();
    // Only after the focus is set, since announceFocus checks hasFocus.
    announceFocus(this);
}

void SegmentedControl::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QWidget::focusOutEvent(event);
    update();
}

void SegmentedControl::hideEvent(QHideEvent* event) {
    // A release after showing again is not taken as the end of an earlier press.
    pressed_ = -1;
    QWidget::hideEvent(event);
}

}  // namespace tessoral
