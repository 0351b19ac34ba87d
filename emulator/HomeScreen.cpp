/*
 * Shows one Start menu folder as a list between a title and a soft-key bar, in a widget of fixed
 * size. Opening, refreshing and going up all end in one filling step, which reads the folder anew
 * into m_entries and rebuilds the list from it. Row n of the list is entry n of m_entries, and the
 * selection is kept only as the list's current row, so the two must change together.
 */
#include "HomeScreen.h"

#include <QLabel>
#include <QListWidget>

#include <algorithm>

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 220;
constexpr int kTitleHeight = 20;
constexpr int kBarHeight = 24;

QLabel *barLabel(const QString &text, Qt::Alignment alignment, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setMargin(4);
    return label;
}

} // namespace

HomeScreen::HomeScreen(QWidget *parent)
    : QWidget(parent), m_title(new QLabel(this)), m_list(new QListWidget(this)) {
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    m_title->setGeometry(0, 0, kWidth, kTitleHeight);
    m_title->setStyleSheet(
        QStringLiteral("background: #1d4f91; color: white; font-weight: bold; padding-left: 4px;"));
    // The list takes what the title and the bar leave: 220 - 20 - 24 = 176 pixels, from y = 20 to
    // the bar's top at 196.
    m_list->setGeometry(0, kTitleHeight, kWidth, kHeight - kTitleHeight - kBarHeight);
    // The list takes no keyboard focus; its row is moved from outside through moveSelection.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    auto *bar = new QWidget(this);
    bar->setGeometry(0, kHeight - kBarHeight, kWidth, kBarHeight);
    bar->setStyleSheet(QStringLiteral("background: #d8d8d8;"));
    barLabel(QStringLiteral("Select"), Qt::AlignLeft, bar)->setGeometry(0, 0, kWidth / 2, kBarHeight);
    barLabel(QStringLiteral("Back"), Qt::AlignRight, bar)->setGeometry(kWidth / 2, 0, kWidth / 2, kBarHeight);
}

void HomeScreen::showFolder(const QString &cePath) {
    m_folder = cePath;
    fill(0);
}

void HomeScreen::refresh() {
    fill(m_list->currentRow());
}

// `row` is a wish, clamped to the new entries: 5 in a folder of three chooses row 2, and the -1 of
// a list that had no row chooses row 0. An empty folder is left without a current row, since
// std::clamp needs an upper bound not below the lower.
void HomeScreen::fill(int row) {
    m_entries = StartMenu::list(m_folder);
    m_title->setText(m_folder == StartMenu::kRoot ? QStringLiteral("Start") : m_folder.section(u'\\', -1));
    m_list->clear();
    for (const StartMenu::Entry &entry : m_entries)
        m_list->addItem(entry.kind == StartMenu::Entry::Kind::Folder ? entry.label + QStringLiteral("  >")
                                                                     : entry.label);
    if (!m_entries.isEmpty())
        m_list->setCurrentRow(std::clamp(row, 0, static_cast<int>(m_entries.size()) - 1));
}

bool HomeScreen::goUp() {
    if (m_folder == StartMenu::kRoot)
        return false;
    // Copied first, because showFolder replaces m_folder. Going up from "\A\B\C" lists "\A\B" and
    // then chooses the entry whose path is "\A\B\C"; if it is no longer there, the first row stays
    // chosen.
    const QString child = m_folder;
    showFolder(m_folder.section(u'\\', 0, -2));
    for (int row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].cePath == child)
            m_list->setCurrentRow(row);
    }
    return true;
}

void HomeScreen::moveSelection(int rows) {
    if (m_entries.isEmpty())
        return;
    // The move stops at either end and does not wrap: from row 3 of four entries, one more down
    // stays at 3.
    m_list->setCurrentRow(std::clamp(m_list->currentRow() + rows, 0, static_cast<int>(m_entries.size()) - 1));
}

// The pointer is into m_entries, so it holds only until the folder is next filled; copy the entry
// before calling showFolder, refresh or goUp.
const StartMenu::Entry *HomeScreen::current() const {
    const int row = m_list->currentRow();
    return row >= 0 && row < m_entries.size() ? &m_entries[row] : nullptr;
}

QStringList HomeScreen::labels() const {
    QStringList labels;
    for (const StartMenu::Entry &entry : m_entries)
        labels.append(entry.label);
    return labels;
}
