/*
 * Shows a nested list of layers as a check-box tree and reports the wanted on/off states as one
 * list of booleans. A refill records the states handed in, then builds the items recursively, each
 * keeping its layer index as item data. When a box changes, the tree and the recorded states are
 * merged into a full list, which goes out in a signal. A flag held during refills keeps that
 * signal quiet while items are being built.
 */
#include "LayersPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// Walks every item depth-first, parents before children.
void forEachItem(QTreeWidget* tree, const std::function<void(QTreeWidgetItem*, int depth)>& visit)
{
    // The lambda calls itself through this variable, hence the capture by reference. Child counts
    // are read again at each step, so a visitor may change item data but must not delete items.
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        visit(item, depth);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
}

const QString kLocked = QStringLiteral("  (locked)");

} // namespace

LayersPanel::LayersPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(6, 6, 6, 6);
    box->addWidget(new QLabel(tr("<b>Layers</b>")));
    hint = new QLabel;
    hint->setObjectName(QStringLiteral("Muted"));
    hint->setWordWrap(true);
    box->addWidget(hint);
    tree = new QTreeWidget;
    tree->setHeaderHidden(true);
    tree->setFrameShape(QFrame::NoFrame);
    box->addWidget(tree, 1);
    resetButton = new QPushButton(tr("Reset to initial visibility"));
    box->addWidget(resetButton);
    connect(resetButton, &QPushButton::clicked, this, &LayersPanel::resetRequested);
    // itemChanged also fires for text, font and tooltip edits, so without m_updating a refill
    // would emit for half-built trees. Headings have a negative index and no state to report.
    connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (m_updating || item->data(0, kIndexRole).toInt() < 0)
            return;
        emit visibilityChanged(visibility());
    });
    // Runs last because it uses the hint, tree and button created above.
    setLayers({}, false);
}

void LayersPanel::setLayers(const QList<QpdfTools::Layer>& layers, bool documentOpen, const QList<bool>& current)
{
    m_updating = true;
    tree->clear();
    m_layerCount = 0;
    m_current = current;
    for (const QpdfTools::Layer& layer : layers)
        addEntry(layer, nullptr);
    m_updating = false;
    if (!documentOpen)
        hint->setText(tr("No document open"));
    else if (layers.isEmpty())
        hint->setText(tr("This document has no layers."));
    else
        hint->setText(tr("Tick a layer to show it, untick it to hide it (on screen and when printing). Saving keeps "
                         "the layers as they are shown."));
    resetButton->setEnabled(!layers.isEmpty());
}

void LayersPanel::addEntry(const QpdfTools::Layer& layer, QTreeWidgetItem* parent)
{
    // Passing the parent or tree to the constructor inserts the item at once; setExpanded below
    // has an effect only on an item already in a tree.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, layer.locked ? layer.name + kLocked : layer.name);
    item->setData(0, kIndexRole, layer.index);
    if (layer.index < 0) {
        item->setFlags(Qt::ItemIsEnabled);
        QFont bold = item->font(0);
        bold.setWeight(QFont::Bold);
        item->setFont(0, bold);
    } else {
        // Indexes may have gaps: layers 0 and 3 give a count of 4.
        m_layerCount = std::max(m_layerCount, layer.index + 1);
        item->setCheckState(0, layer.visible ? Qt::Checked : Qt::Unchecked);
        if (layer.locked) {
            item->setFlags(Qt::ItemIsUserCheckable);
            item->setToolTip(0, tr("This layer is locked by the document"));
        } else {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setToolTip(0, tr("Tick to show, untick to hide"));
        }
    }
    for (const QpdfTools::Layer& child : layer.children)
        addEntry(child, item);
    item->setExpanded(true);
}

QList<bool> LayersPanel::visibility() const
{
    // A group the tree does not show (left out of the document's layer order) keeps the state it
    // has: switching one layer must never reveal content the document keeps hidden.
    QList<bool> result = m_current;
    // Only grows the list. With recorded states [false, true] and a count of 4 it becomes [false,
    // true, true, true], then the items overwrite their own indexes. A longer recorded list keeps
    // its tail.
    if (result.size() < m_layerCount)
        result.resize(m_layerCount, true);
    forEachItem(tree, [&result, this](QTreeWidgetItem* item, int) {
        const int index = item->data(0, kIndexRole).toInt();
        if (index >= 0 && index < m_layerCount)
            result[index] = item->checkState(0) == Qt::Checked;
    });
    return result;
}

bool LayersPanel::setVisible(const QString& name, bool on)
{
    bool matched = false;
    forEachItem(tree, [&](QTreeWidgetItem* item, int) {
        // Headings and locked layers never match, so a name found only on them returns false.
        if (item->data(0, kIndexRole).toInt() < 0 || !(item->flags() & Qt::ItemIsEnabled))
            return;
        QString text = item->text(0);
        const qsizetype cut = text.indexOf(QLatin1String("  ("));
        if (cut >= 0)
            text.truncate(cut);
        if (text == name) {
            matched = true;
            // A box that really changes emits visibilityChanged straight away. Two layers sharing
            // a name can thus cause two signals, the first still carrying the second layer's old
            // state.
            item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        }
    });
    return matched;
}

QStringList LayersPanel::lines() const
{
    QStringList result;
    forEachItem(tree, [&result](QTreeWidgetItem* item, int depth) {
        // A heading "Floor" with a ticked child "Walls" gives "[Floor]", then "  Walls=on".
        const QString indent(depth * 2, QLatin1Char(' '));
        if (item->data(0, kIndexRole).toInt() < 0)
            result << indent + QLatin1Char('[') + item->text(0) + QLatin1Char(']');
        else
            result << indent + item->text(0)
                    + (item->checkState(0) == Qt::Checked ? QStringLiteral("=on") : QStringLiteral("=off"));
    });
    return result;
}
