// The node drop-down with 10,000 nodes: building the list model, opening the
// drop-down over the window, scrolling through it, and a latency result
// arriving for one node while it is open. Off screen; each figure is the
// time the window's thread is busy.
#include "pages/widgets/node_list.h"
#include "pages/widgets/node_selector.h"
#include "tarvo_app.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "support/bench_main.h"

namespace {

constexpr int nodeCount = 10000;

QList<ProxyNode> makeNodes(int count)
{
    QList<ProxyNode> nodes;
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        ProxyNode node;
        node.id = QStringLiteral("node-%1").arg(i);
        node.name = QStringLiteral("节点 %1 · 香港 IPLC 专线").arg(i);
        node.protocol = QStringLiteral("trojan");
        node.address = QStringLiteral("203.0.113.%1").arg(i % 250);
        node.port = 443;
        node.latencyMs = i % 7 == 0 ? std::optional<int>() : std::optional<int>(i % 900);
        node.isPremium = i < count / 10;
        node.isCustomSubscription = !node.isPremium && i < count / 3;
        nodes.append(node);
    }
    return nodes;
}

struct Screen {
    QWidget window;
    NodeSelector *selector;
    Screen()
    {
        window.resize(420, 640);
        selector = new NodeSelector(&window);
        selector->setGeometry(20, 420, 380, 56);
        window.show();
        QApplication::processEvents();
    }
};

void BM_BuildModel(benchmark::State &state)
{
    const QList<ProxyNode> nodes = makeNodes(nodeCount);
    for (auto _ : state) {
        NodeListModel model;
        model.setNodes(nodes);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetLabel("10000 nodes");
}
BENCHMARK(BM_BuildModel)->Unit(benchmark::kMillisecond);

void BM_OpenDropDown(benchmark::State &state)
{
    Screen screen;
    screen.selector->setNodes(makeNodes(nodeCount));
    for (auto _ : state) {
        screen.selector->openPopup();
        screen.selector->popup()->repaint();
        state.PauseTiming();
        screen.selector->popup()->close();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenDropDown)->Unit(benchmark::kMillisecond);

// One wheel step's worth of scrolling, painted.
void BM_ScrollOneStep(benchmark::State &state)
{
    Screen screen;
    screen.selector->setNodes(makeNodes(nodeCount));
    screen.selector->openPopup();
    QListView *list = screen.selector->popup()->list();
    QScrollBar *bar = list->verticalScrollBar();
    int position = 0;
    for (auto _ : state) {
        position = position + 120 > bar->maximum() ? 0 : position + 120;
        bar->setValue(position);
        list->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollOneStep)->Unit(benchmark::kMillisecond);

// A latency result for one node while the list is open: a new list with one
// node changed, as every result publishes.
void BM_OneLatencyResult(benchmark::State &state)
{
    Screen screen;
    QList<ProxyNode> nodes = makeNodes(nodeCount);
    screen.selector->setNodes(nodes);
    screen.selector->openPopup();
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<ProxyNode> next = nodes;
        next[i % nodeCount].latencyMs = 100 + i % 300;
        ++i;
        state.ResumeTiming();
        screen.selector->setNodes(next);
        QApplication::processEvents();
        nodes = next;
    }
}
BENCHMARK(BM_OneLatencyResult)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    drawOffScreenUnlessTold();
    QApplication app(argc, argv);
    TarvoApp::applyTheme();
    return runBenchmarks(argc, argv);
}
