#pragma once

class QMessageBox;

namespace qf {

// Shows every text of `box` (its text and informative text) as plain text: markup in a name,
// a path or a server's answer is shown as written, never rendered or made into a link. Call
// once the texts are set. QMessageBox::setTextFormat alone reaches only the main text.
void usePlainText(QMessageBox& box);

} // namespace qf
