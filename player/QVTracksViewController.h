#pragma once
// The list of audio tracks or subtitles in a popover: the active row marked, the
// user's pick told to the delegate (the window); the active row itself tells nobody.
// Main thread only.

#include <QWidget>

#include <memory>

class QListWidget;
class QVTrackProtocol;
class QVTracksViewController;

class QVTracksViewControllerDelegate {
public:
    virtual ~QVTracksViewControllerDelegate() = default;
    virtual void tracksViewControllerDidSelectTrack(QVTracksViewController& controller,
                                                    const std::shared_ptr<QVTrackProtocol>& track) = 0;
};

class QVTracksViewController : public QWidget {
public:
    static constexpr int RowHeight = 27;
    static constexpr int Width = 220;

    explicit QVTracksViewController(QWidget* parent = nullptr);

    QListWidget* tableView() const { return m_table; }
    const QList<std::shared_ptr<QVTrackProtocol>>& tracks() const { return m_tracks; }
    void setTracks(const QList<std::shared_ptr<QVTrackProtocol>>& tracks);
    qint64 selectedTrackIndex() const { return m_selectedTrackIndex; }
    void setSelectedTrackIndex(qint64 index);
    void setTracksDelegate(QVTracksViewControllerDelegate* delegate) { m_delegate = delegate; }

    void sizeToFit();
    // Whether row `row` shows the active marker and the separator (for tests).
    bool rowShowsActiveIndicator(int row) const;
    bool rowDrawsSeparator(int row) const;

private:
    void reloadData();
    void tableViewSelectionDidChange();

    QListWidget* m_table = nullptr;
    QList<std::shared_ptr<QVTrackProtocol>> m_tracks;
    qint64 m_selectedTrackIndex = -1;
    QVTracksViewControllerDelegate* m_delegate = nullptr;
};
