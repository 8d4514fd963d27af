// The speed chart of the "Transmission status" panel: an area series (no legend, title or
// visible axes) that shows the characters received in each of the last 30 seconds.
#pragma once

#include <cstdint>
#include <vector>

class QChartView;

// Builds the chart with its one area series "Series1" inside the view.
void SetUpTransChart(QChartView* view);
// Clears the series and adds the values, oldest first; none leaves the chart empty.
void ShowTransChart(QChartView* view, const std::vector<int32_t>& values);
// The values the series holds now, oldest first.
std::vector<int32_t> TransChartValues(QChartView* view);
