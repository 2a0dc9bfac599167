#pragma once

#include "QpdfTools.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The side rail's list of the current document's optional-content layers: a check box per layer,
// locked layers greyed, headings of the document's layer order in bold, and a button that puts
// every layer back as it was when the document was first listed. The panel only shows the layers
// and reports the visibility wanted; the window writes it into the document.
//
// GUI thread only.
class LayersPanel : public QWidget {
    Q_OBJECT
public:
    explicit LayersPanel(QWidget* parent = nullptr);

    // Refills the tree; `documentOpen` chooses the hint of an empty list. Emits nothing.
    // `current` is the visibility the document has now (see visibility()).
    void setLayers(const QList<QpdfTools::Layer>& layers, bool documentOpen, const QList<bool>& current = {});
    // The visibility the tree shows, one value per layer index, as long as the document's list
    // of groups when the refill gave it. An index that no item carries keeps the document's state
    // as the last refill gave it (true without one).
    QList<bool> visibility() const;
    // Ticks or unticks the switchable layers of that name; false when none matched.
    bool setVisible(const QString& name, bool on);
    // The tree as text lines: "[label]", "name=on", "name  (locked)=off", two spaces a level.
    QStringList lines() const;

    // The widgets, for the window's tests.
    QTreeWidget* tree = nullptr;
    QLabel* hint = nullptr;
    QPushButton* resetButton = nullptr;

    static constexpr int kIndexRole = Qt::UserRole + 1;

signals:
    void visibilityChanged(QList<bool> visibleByOcg);
    void resetRequested();

private:
    void addEntry(const QpdfTools::Layer& layer, QTreeWidgetItem* parent);

    int m_layerCount = 0;
    bool m_updating = false;
    QList<bool> m_current;   // the document's state at the last refill, by layer index
};
