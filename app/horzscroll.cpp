// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/horzscroll.hpp"

#include <QFontMetrics>
#include <QListWidget>
#include <QScrollBar>
#include <QVariant>

#include <algorithm>

namespace cloakbox {

namespace {

constexpr char kExtentProperty[] = "cloakboxHorizontalExtent";
constexpr char kWatchedProperty[] = "cloakboxHorizontalExtentWatched";

// The scroll bar's maximum for the list's extent at its present width.
int WantedMaximum(const QListWidget& list) {
    return std::max(0, HorizontalExtent(list) - list.viewport()->width());
}

void Apply(QListWidget& list) {
    QScrollBar* bar = list.horizontalScrollBar();
    const int wanted = WantedMaximum(list);
    if (bar->minimum() != 0 || bar->maximum() != wanted) bar->setRange(0, wanted);
    bar->setPageStep(std::max(1, list.viewport()->width()));
}

}  // namespace

int WidestItemText(const QListWidget& list) {
    const QFontMetrics metrics(list.font());
    int widest = 0;
    // An item with an icon (a hidden folder) is wider by the icon and the
    // gap after it.
    const int icon = list.iconSize().width() + 4;
    for (int i = 0; i < list.count(); ++i) {
        const QListWidgetItem* item = list.item(i);
        widest = std::max(widest, metrics.horizontalAdvance(item->text()) + (item->icon().isNull() ? 0 : icon));
    }
    return widest;
}

void FitListScrollWidth(QListWidget& list) { SetHorizontalExtent(list, WidestItemText(list) + 20); }

void SetHorizontalExtent(QListWidget& list, int extent) {
    list.setProperty(kExtentProperty, std::max(0, extent));
    list.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (!list.property(kWatchedProperty).toBool()) {
        list.setProperty(kWatchedProperty, true);
        // The view computes its own range from the items whenever it lays
        // them out; the extent that was set wins every time.
        QScrollBar* bar = list.horizontalScrollBar();
        QObject::connect(bar, &QScrollBar::rangeChanged, &list, [&list](int, int) { Apply(list); });
    }
    Apply(list);
}

int HorizontalExtent(const QListWidget& list) { return list.property(kExtentProperty).toInt(); }

}  // namespace cloakbox
