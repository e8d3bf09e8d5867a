#include "pages/widgets/drop_down_arrow.h"

#include "pages/widgets/icons.h"
#include "pages/widgets/plain_label.h"
#include "pages/widgets/style.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

void addDropDownArrow(QComboBox *box)
{
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 12, 0);
    row->addStretch();
    auto *arrow = plainLabel(box);
    arrow->setObjectName(QStringLiteral("dropDownArrow"));
    arrow->setPixmap(iconPixmap(Icon::chevronDown, style::secondaryText, 20));
    arrow->setFixedSize(20, 20);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(arrow);
}
