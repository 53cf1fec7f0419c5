#pragma once
// The tab buttons of a group's sections, shown in the navigation bar's title place: one
// button per section, at least 90 points and as wide as its title, centred, the selected
// one lit; with no sections and a title, one full-width inert button. Buttons that do not
// fit the bar's room come closer, then the bar scrolls: with the wheel, and to the button
// that is focused, selected or clicked; a button is never cut. Tab reaches the bar; Left
// and Right move between its buttons and Space or Return presses one. Main thread only.

#include "libraries/QVSection.h"

#include "widgets/QVTrackingButton.h"

#include <QList>
#include <QWidget>

#include <memory>

class QVSectionsBar;

class QVSectionsBarDelegate {
public:
    virtual ~QVSectionsBarDelegate() = default;
    virtual void sectionsBarDidSelectSection(QVSectionsBar* bar, const std::shared_ptr<QVSection>& section) = 0;
};

// A shared button: it takes focus and answers Space and Return as every button does.
class QVSectionButton : public QVTrackingButton {
public:
    explicit QVSectionButton(QWidget* parent = nullptr);
    void setState(bool on);
    bool state() const { return isChecked(); }
    QColor textColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class QVSectionsBar : public QWidget {
public:
    explicit QVSectionsBar(QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    const QList<std::shared_ptr<QVSection>>& sections() const { return m_sections; }
    void setSections(const QList<std::shared_ptr<QVSection>>& sections);
    int selectedSectionIndex() const { return m_selectedSectionIndex; }
    void setSelectedSectionIndex(int index);
    // The very section, else the first of equal id; nothing matched (or null) keeps the selection.
    void selectSection(const std::shared_ptr<QVSection>& section);
    // Not owned.
    void setDelegate(QVSectionsBarDelegate* delegate) { m_delegate = delegate; }
    const QList<QVSectionButton*>& buttons() const { return m_buttons; }

    // How far the buttons are scrolled to the left, and how far they can be.
    int scrollOffset() const { return m_scrollOffset; }
    int maximumScrollOffset() const;
    void scrollToButton(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildButtons();
    void updateButtonFrames();
    void setScrollOffset(int offset);
    void buttonClicked(QVSectionButton* button);

    QString m_title;
    QList<std::shared_ptr<QVSection>> m_sections;
    int m_selectedSectionIndex = -1;
    QVSectionsBarDelegate* m_delegate = nullptr;
    QList<QVSectionButton*> m_buttons;
    QList<QRectF> m_frames; // of the buttons, unscrolled
    int m_scrollOffset = 0;
};
