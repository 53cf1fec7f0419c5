#pragma once
// The signed-in user's button: a round avatar at the left and, optionally, the user name
// and a small drop-down chevron. With nobody signed in it shows a drawn silhouette and
// "Sign In". With editing allowed, the avatar darkens and shows "edit" while the pointer
// is over it. The avatar comes from the image store; the request of an earlier user is
// cancelled by the next one, so an earlier avatar never replaces a later one. Main
// thread only.

#include "widgets/QVTrackingButton.h"

#include <QImage>
#include <QSizeF>

#include <memory>

class KDImageStore;
class KDImageStoreRequest;
class QVUser;

class QVUserButton : public QVTrackingButton {
    Q_OBJECT
public:
    explicit QVUserButton(QWidget* parent = nullptr);
    ~QVUserButton() override;

    // The store avatars come from; the shared one unless set (tests pass their own).
    void setImageStore(std::shared_ptr<KDImageStore> store) { m_imageStore = std::move(store); }

    std::shared_ptr<QVUser> user() const { return m_user; }
    void setUser(std::shared_ptr<QVUser> user);
    QImage userImage() const { return m_userImage; }
    // Whether an avatar request is in flight.
    bool isLoadingImage() const { return m_imageRequest != nullptr; }

    QSizeF imageSize() const { return m_imageSize; }
    void setImageSize(const QSizeF& size);
    bool allowsEditing() const { return m_allowsEditing; }
    void setAllowsEditing(bool allows);
    bool showsUsername() const { return m_showsUsername; }
    void setShowsUsername(bool shows);
    bool drawsArrow() const { return m_drawsArrow; }
    void setDrawsArrow(bool draws);

    // The grey of the chevron and the avatar's ring (33/255).
    static QColor drawColor();
    // The avatar as shown: the user's image or the tinted silhouette, with "edit" over it
    // when `edit`.
    [[nodiscard]] QImage imageWithOverlayEdit(bool edit, qreal devicePixelRatio = 1) const;
    // The avatar currently shown (with "edit" exactly when editing is allowed and the
    // pointer is inside).
    QImage image() const { return m_image; }
    // The natural size (avatar, spacing and title) plus room for the chevron.
    QSize sizeThatFits() const;
    QSize sizeHint() const override { return sizeThatFits(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseInsideDidChange() override { updateImage(); }

private:
    void updateImage();
    void updateTitle();
    void cancelImageRequest();
    QSizeF naturalSize() const;

    std::shared_ptr<KDImageStore> m_imageStore;
    std::shared_ptr<QVUser> m_user;
    QImage m_userImage;
    QImage m_image;
    std::shared_ptr<KDImageStoreRequest> m_imageRequest;
    // Counts avatar requests, so that a completion of an earlier one is ignored.
    quint64 m_imageGeneration = 0;
    QSizeF m_imageSize{23, 23};
    bool m_allowsEditing = false;
    bool m_showsUsername = true;
    bool m_drawsArrow = true;
};
