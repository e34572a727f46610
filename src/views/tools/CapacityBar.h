#pragma once

#include <QWidget>

#include <cstdint>

namespace tolvane::views {

// A horizontal usage bar: a pale track and, on it, the used share in the
// accent colour, orange from 70 % and red from 90 %.
class CapacityBar : public QWidget {
    Q_OBJECT

public:
    explicit CapacityBar(QWidget* parent = nullptr);

    void setUsage(std::int64_t used, std::int64_t total);
    [[nodiscard]] double fraction() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t m_used = 0;
    std::int64_t m_total = 0;
};

}  // namespace tolvane::views
