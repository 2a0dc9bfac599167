#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The window's first tab: the program's name, the offer to become the default PDF program, the
// way to open a file and the recent files. It only reports what the person chose; the window
// opens files, fills the recent list and decides whether the offer shows.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget* parent = nullptr);
    // A page whose contents are made by build(): until then it is an empty page, and its
    // pointers below are null.
    struct Empty {};
    explicit HomePage(Empty, QWidget* parent = nullptr);

    // Makes the page's contents; once. On a page already on screen they show at once, laid out.
    void build();
    bool isBuilt() const { return recentList != nullptr; }

    // Draws the page's line icons again, in the theme's present icon colour.
    void applyIcons();

    // Each item carries its file's path as its Qt::UserRole data.
    QListWidget* recentList = nullptr;
    // The default-app offer; hidden until the window shows it.
    QFrame* banner = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* makeDefaultButton = nullptr;

private:
    QLabel* m_bannerIcon = nullptr;

signals:
    void openRequested();
    void makeDefaultRequested();
    // A recent file was activated: its path.
    void fileActivated(const QString& path);
};
