#include "widgets/Accessibility.h"

#include <QAbstractItemView>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>

#include "model/Localization.h"

namespace tessoral::accessibility {

namespace {

const char* const kPopover = "tessoralPopover";

// Qt's own combo box interface, but named by its label and then its value.
class PickerAccessible final : public QAccessibleWidget {
public:
    explicit PickerAccessible(QComboBox* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

    int childCount() const override { return picker()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(picker()->view());
        if (index == 1 && picker()->isEditable()) return QAccessible::queryAccessibleInterface(picker()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (child->object() == picker()->view()) return 0;
        if (picker()->isEditable() && child->object() == picker()->lineEdit()) return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return picker()->isEditable() ? child(1) : nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return value();
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        const QString label = picker()->accessibleName();
        if (label.isEmpty()) return value();
        if (value().isEmpty()) return label;
        return QString::fromStdString(L("{0}: {1}", label.toStdString(), value().toStdString()));
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction()) return QAccessibleWidget::doAction(name);
        if (picker()->view()->isVisible()) picker()->hidePopup();
        else picker()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* picker() const { return static_cast<QComboBox*>(widget()); }
    QString value() const { return picker()->isEditable() ? picker()->lineEdit()->text() : picker()->currentText(); }
};

class PopoverAccessible final : public QAccessibleWidget {
public:
    explicit PopoverAccessible(QWidget* popover) : QAccessibleWidget(popover, QAccessible::Dialog) {}
};

// The popovers shown now, in the order of the application's windows.
QList<QWidget*> shownPopovers() {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->property(kPopover).toBool()) out << w;
    return out;
}

// The application's windows as Qt lists them (popups left out), then the popovers shown.
class ApplicationAccessible final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(shownPopovers().size()); }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QWidget*> popovers = shownPopovers();
        return index - windows < popovers.size() ? QAccessible::queryAccessibleInterface(popovers[index - windows]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const int i = QAccessibleApplication::indexOfChild(child); i >= 0 || !child) return i;
        const int at = int(shownPopovers().indexOf(qobject_cast<QWidget*>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (object == qApp) return new ApplicationAccessible;
    if (className == QLatin1String("QComboBox"))
        if (auto* picker = qobject_cast<QComboBox*>(object)) return new PickerAccessible(picker);
    if (!object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->property(kPopover).toBool()) return new PopoverAccessible(widget);
    // A window of a plain widget (the settings) reads as a window, where Qt would make it a filler.
    if (className == QLatin1String("QWidget") && widget->windowType() == Qt::Window)
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

// Tells a listening reader that the application gained a window as a popover shows.
class PopoverWatch final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && QAccessible::isActive()) {
            QAccessibleEvent created(watched, QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&created);
        }
        return false;
    }
};

// Qt makes a widget's interface as early as its first change (a combo box's first item), and keeps
// it: one made before it was marked here goes, so that the next question gets the factory's.
template <class Wanted>
void renew(QObject* object) {
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(object); made && !dynamic_cast<Wanted*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        if (qApp) renew<ApplicationAccessible>(qApp);
        return true;
    }();
    (void)installed;
}

QString inRow(const QString& row, const QString& title) {
    if (row.trimmed().isEmpty()) return title;
    return QString::fromStdString(L("{0}: {1}", row.toStdString(), title.toStdString()));
}

void labelPicker(QComboBox* picker, const QString& label) {
    install();
    picker->setAccessibleName(label);
    renew<PickerAccessible>(picker);
}

void exposePopover(QWidget* popover, const QString& title) {
    install();
    // Before anything asks for its interface (a name change does, while a reader listens).
    popover->setProperty(kPopover, true);
    popover->setAccessibleName(title);
    renew<PopoverAccessible>(popover);
    popover->installEventFilter(new PopoverWatch(popover));
}

}  // namespace tessoral::accessibility
