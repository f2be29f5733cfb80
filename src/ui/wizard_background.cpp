/*
 * A widget that paints paintWizardBackground over its whole rect; it is marked opaque, so nothing
 * beneath it is drawn first.
 */
#include "ui/wizard_background.h"

#include "ui/palette.h"

#include <QPainter>

namespace qf {

WizardBackground::WizardBackground(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void WizardBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintWizardBackground(painter, rect(), palette());
}

} // namespace qf
