#pragma once
// The video adjustments panel: six sliders with their values, editing the player's
// adjustments live (the model's change notice carries each edit to the engine), and
// a button that restores the defaults. Main thread only.

#include <QWidget>

#include <memory>

class QLabel;
class QLocale;
class QSlider;
class QVVideoAdjustments;

class QVVideoAdjustmentsViewController : public QWidget {
public:
    // Slider positions per unit of a float value.
    static constexpr int Steps = 1000;

    explicit QVVideoAdjustmentsViewController(QWidget* parent = nullptr);

    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const { return m_adjustments; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments);
    void restoreDefaults();

    QSlider *contrastSlider = nullptr, *brightnessSlider = nullptr, *hueSlider = nullptr,
            *saturationSlider = nullptr, *gammaSlider = nullptr, *sharpenSlider = nullptr;
    QLabel *contrastLabel = nullptr, *brightnessLabel = nullptr, *hueLabel = nullptr, *saturationLabel = nullptr,
           *gammaLabel = nullptr, *sharpenLabel = nullptr;

    // The value text of a slider value: hue rounded to a whole number, the others with
    // at most two decimals in the user's format.
    [[nodiscard]] static QString formattedValue(double value, bool isHue, const QLocale& locale);
    // A slider's value as the model reads it.
    double sliderValue(const QSlider* slider) const;
    // Moves a slider as the user would (for tests): its action runs.
    void moveSlider(QSlider* slider, double value);

private:
    QSlider* addRow(const QString& title, double maximum, QLabel*& label);
    void updateAllLabels();
    void updateLabel(QLabel* label, const QSlider* slider);
    void sliderChanged(QSlider* slider);

    std::shared_ptr<QVVideoAdjustments> m_adjustments;
};
