#pragma once
// One offer of the offers list: the episode's name and date, its title and poster, a
// pop-up of the qualities offered and a play/download pair. Choosing either asks the
// offer for its URL at the chosen quality (both controls disabled and the spinner
// turning meanwhile) and hands it to the delegate; a failure shows an alert.
// Main thread only; the URL's answer is moved there before anything is touched.

#include "torrents/QVDownload.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class KDImageStore;
class KDImageStoreRequest;
class LNProgressIndicator;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QVDownloadCellViewDelegate;
class QVElidedLabel;

class QVDownloadCellView : public QWidget {
    Q_OBJECT
public:
    // How an offer's URL is asked for (the offer's own URLWithQuality by default).
    using URLResolver = std::function<void(const std::shared_ptr<QVDownload>& download, qint64 quality,
                                           QVDownload::URLCompletion completion)>;

    explicit QVDownloadCellView(QWidget* parent = nullptr);
    ~QVDownloadCellView() override;

    const std::shared_ptr<QVDownload>& download() const { return m_download; }
    // Fills the row and asks for the poster; a request for an earlier offer is cancelled.
    void setDownload(std::shared_ptr<QVDownload> download);
    bool skipBottomLine() const { return m_skipBottomLine; }
    void setSkipBottomLine(bool skip);
    QVDownloadCellViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(QVDownloadCellViewDelegate* delegate) { m_delegate = delegate; }

    void setURLResolver(URLResolver resolver) { m_resolver = std::move(resolver); }
    // The poster's store; the shared store by default.
    void setImageStore(std::shared_ptr<KDImageStore> store) { m_imageStore = std::move(store); }
    // The quality chosen first (the setting "preferred-video-download-quality" by default).
    void setPreferredQuality(std::function<QVariant()> preferred) { m_preferredQuality = std::move(preferred); }

    // Asks for the URL at the selected quality and tells the delegate (play or download).
    void didSelectDownloadForPlaying(bool forPlaying);
    bool isBusy() const { return m_busy; }
    void updateImage();

    // The parts, for the list's keyboard handling and for tests.
    QVElidedLabel* titleLabel() const { return m_titleLabel; }
    QVElidedLabel* subtitleLabel() const { return m_subtitleLabel; }
    QComboBox* popUpButton() const { return m_popUpButton; }
    QPushButton* playButton() const { return m_playButton; }
    QPushButton* downloadButton() const { return m_downloadButton; }
    LNProgressIndicator* progressIndicator() const { return m_progressIndicator; }
    QLabel* imageView() const { return m_imageView; }
    const std::shared_ptr<KDImageStoreRequest>& imageRequest() const { return m_imageRequest; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fill();
    void setBusy(bool busy);
    void cancelImageRequest();
    void layoutParts();

    std::shared_ptr<QVDownload> m_download;
    bool m_skipBottomLine = false;
    bool m_busy = false;
    QVDownloadCellViewDelegate* m_delegate = nullptr;
    URLResolver m_resolver;
    std::shared_ptr<KDImageStore> m_imageStore;
    std::function<QVariant()> m_preferredQuality;
    std::shared_ptr<KDImageStoreRequest> m_imageRequest;
    // Each fill counts up, so that a late answer for an earlier offer is dropped.
    quint64 m_generation = 0;

    QLabel* m_imageView;
    QVElidedLabel* m_titleLabel;
    QVElidedLabel* m_subtitleLabel;
    QComboBox* m_popUpButton;
    QWidget* m_segmentedControl;
    QButtonGroup* m_segments;
    QPushButton* m_playButton;
    QPushButton* m_downloadButton;
    LNProgressIndicator* m_progressIndicator;
};
