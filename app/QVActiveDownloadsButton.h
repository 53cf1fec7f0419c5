#pragma once
// The main window's "Show Downloads" button: round, with the circled arrow. The main
// window decides when it shows. Main thread only.

#include "app/widgets/QVCircularButton.h"

class QVActiveDownloadsButton : public QVCircularButton {
    Q_OBJECT
public:
    explicit QVActiveDownloadsButton(QWidget* parent = nullptr);
};
