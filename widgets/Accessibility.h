#pragma once

#include <QString>

class QComboBox;
class QWidget;

// What assistive technology (a screen reader over the desktop's accessibility bus) reads of the
// controls that Qt alone leaves unnamed, read by their value or out of the tree.
namespace tessoral::accessibility {

// Installs the accessible interfaces below once (pickers, popovers, the application's list of
// windows). The program calls it at start; the helpers call it themselves.
void install();

// A control of a row (a track, a strip) told apart by its row: "Guest Sam: Mute Track", or the
// title alone while the row has no name.
QString inRow(const QString& row, const QString& title);

// A picker read as its label and then its value ("Microphone: System Default"), its value alone
// as its value. (On Linux Qt names a combo box by its current text and drops its accessible name.)
void labelPicker(QComboBox* picker, const QString& label);

// A Qt::Popup frame (a popover) listed among the application's windows while it is shown, as a
// dialog named `title`: Qt leaves popups out of the application's children, so a reader got its
// controls' focus with no way to them from the top.
void exposePopover(QWidget* popover, const QString& title);

}  // namespace tessoral::accessibility
