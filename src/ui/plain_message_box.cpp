/*
 * Sets plain text on the box's main text and on every QLabel inside it, and turns off opening
 * links.
 */
#include "ui/plain_message_box.h"

#include <QLabel>
#include <QMessageBox>

namespace qf {

void usePlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

} // namespace qf
