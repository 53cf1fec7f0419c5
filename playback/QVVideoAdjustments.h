#pragma once
// The picture corrections of one player: contrast, brightness, hue, saturation, gamma
// and sharpen, each clamped into its range. Every change posts
// QVVideoAdjustmentsChangedNotification on the default centre with the object as sender.
// Main thread only (the engines read it where the window hands it to them).

#include <QLatin1StringView>

inline constexpr QLatin1StringView QVVideoAdjustmentsChangedNotification{"QVVideoAdjustmentsChangedNotification"};

class QVVideoAdjustments {
public:
    // Runs restoreDefaults(), which posts five notifications.
    QVVideoAdjustments();
    QVVideoAdjustments(const QVVideoAdjustments&) = delete;
    QVVideoAdjustments& operator=(const QVVideoAdjustments&) = delete;

    float contrast() const { return m_contrast; }
    float brightness() const { return m_brightness; }
    int hue() const { return m_hue; }
    float saturation() const { return m_saturation; }
    float gamma() const { return m_gamma; }
    float sharpen() const { return m_sharpen; }

    // Clamp (a value that is not a number becomes the upper bound), store, post, even
    // when the value is unchanged.
    void setContrast(float value);
    void setBrightness(float value);
    void setSaturation(float value);
    void setGamma(float value);
    void setSharpen(float value);
    // Clamps into 0...360 degrees; posts only when the stored value changes.
    void setHue(int value);

    void restoreDefaults();
    void adjustmentsChanged();

    bool hasContrast() const { return m_contrast != 1.0f; }
    bool hasBrightness() const { return m_brightness != 1.0f; }
    bool hasHue() const { return m_hue != 0; }
    bool hasSaturation() const { return m_saturation != 1.0f; }
    bool hasGamma() const { return m_gamma != 1.0f; }
    bool hasSharpen() const { return m_sharpen != 0.0f; }
    bool areDefaults() const;
    bool areEnabled() const { return !areDefaults(); }

private:
    float m_contrast = 1.0f;
    float m_brightness = 1.0f;
    int m_hue = 0;
    float m_saturation = 1.0f;
    float m_gamma = 1.0f;
    float m_sharpen = 0.0f;
};
