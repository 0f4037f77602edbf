#pragma once

#include <QSet>
#include <QString>

// What a rebuild of the library tree would lose, under node keys that survive it.
struct ViewState {
    QSet<QString> expanded; // rows that were expanded and passed the filter
    QSet<QString> selected; // rows that were selected
    int vscroll = 0;        // the vertical scroll bar's value
    QString filter;         // the search box's text, applied or not
};
