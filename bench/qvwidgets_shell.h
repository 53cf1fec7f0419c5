#pragma once
// The subcommands of `qvwidgets` that show the shell's pages, dialogs and sheets.

#include <QStringList>

// `languages [--locale L] CODE...`: prints "code<TAB>name" rows in the sheet's order.
int qvwidgetsLanguages(const QStringList& arguments);

// `gallery [--avatar URL] [--print-geometry]`: a window with every shell control,
// printing what it hears (see qvwidgets_gallery.cpp).
int qvwidgetsGallery(const QStringList& arguments);
