// SPDX-License-Identifier: GPL-3.0-or-later
// The horizontal scroll extent of a list: how far its items can be
// scrolled sideways. A list starts with none; FitListScrollWidth widens it
// to the widest item (the window does that at the end of every drop).
#pragma once

class QListWidget;

namespace cloakbox {

// The greatest pixel width of any item's text in the list's font, with its
// icon where it has one; 0 for an empty list.
int WidestItemText(const QListWidget& list);

// Sets the list's horizontal scroll extent to WidestItemText + 20 pixels.
void FitListScrollWidth(QListWidget& list);

// The extent in pixels: the width of the content that the horizontal
// scroll bar reaches. It stays as set while items come and go and the
// list is resized, until it is set again. 0 allows no sideways scrolling.
void SetHorizontalExtent(QListWidget& list, int extent);
int HorizontalExtent(const QListWidget& list);

}  // namespace cloakbox
