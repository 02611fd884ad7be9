// The particle models of a live background, computed on the CPU and drawn
// with one call each frame:
//   CBubbleModel ("Bubbles"): drifting particles, optionally spawned in a
//     perspective box, moved by a random walk with blinking, or orbiting;
//   CLensFlareModel ("LensFlare1"): bubbles with turning star-shaped flares;
//   CMoveForwardModel ("MoveForward"): sprites of a PNG flying outward.
// Each has its own seeded random generator (SeedRandom fixes a sequence).
//
// Particles are made when the model learns its size (Resize) and respawn
// at the end of their life; a lifetime of 0 respawns every frame.
//
// Threads: as CBackgroundModel.
#pragma once

#include <cstdint>
#include <vector>

#include "tq_surf/surf_livebackground_model.h"

class CGLDIB;
class CTQDibDC;

class CBubbleModel : public CBackgroundModel {
public:
    enum MoveModel { kMovePlain = 0, kMoveRandom = 1, kMoveCyclone = 2 };

    // Blink phases of a particle.
    enum Blink { kBlinkVisible = 0, kBlinkInvisible = 1, kBlinkFadingIn = 2, kBlinkFadingOut = 3 };
    struct Particle {
        float x = 0, y = 0, vx = 0, vy = 0;
        uint32_t birth = 0, lifetime = 0;
        float size = 0;
        float r = 0, g = 0, b = 0;
        float rotation = 0; // radians per ms (lens flares)
        int depth = 100;    // per cent
        float orbit = 0;
        float alpha = 0; // before the blink factor
        float walkX = 0, walkY = 0;
        float flareW = 0, flareH = 0;
        float ax = 0, ay = 0;
        uint32_t accelEnd = 0;
        int blink = kBlinkVisible; // a Blink phase
        uint32_t blinkTime = 0;
    };

    CBubbleModel();
    ~CBubbleModel() override;

    void SetParam(const char* key, const char* value) override;
    void Resize(int width, int height) override;
    void Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                int intoTexture) override;
    void ResetGL() override;
    virtual void Spawn(int width, int height, uint32_t now, Particle* p);

    // The 32 x 32 alpha of the particle image (row-major) for an area.
    std::vector<uint8_t> ParticleImage(int width, int height) const;
    const std::vector<Particle>& GetParticles() const { return m_particles; }

protected:
    // Moves every particle to `now` and writes its 6 vertices.
    void Update(int width, int height, uint32_t now);
    int m_width = 0;
    int m_height = 0;
    std::vector<Particle> m_particles;

private:
    // The particle image as a texture, made at the first draw after a
    // resize (main thread).
    bool EnsureSprite();
    void SpawnPlain(int w, int h, Particle* p);
    void SpawnPerspective(int w, int h, uint32_t now, Particle* p);
    float BlinkFactor(Particle* p, uint32_t now);

    bool m_perspective = false;
    int m_moveModel = kMovePlain;
    int m_box[2][4] = {};
    int m_perspectiveFactor[2] = {100, 100};
    int m_moveMax[2] = {100, 100};
    int m_accelMax[2] = {100, 100};
    int m_accelDuration[2] = {500, 500};
    int m_alphaOn[2] = {1000, 1000};
    int m_alphaOff[2] = {1000, 1000};
    int m_alphaTrans = 1000;
    int m_cycloneVelocity = 0;
    float m_commonOrbit = 0;

    std::vector<float> m_vertices;
    CModelBuffer m_buffer;
    CGLDIB* m_sprite = nullptr;
};

class CLensFlareModel : public CBubbleModel {
public:
    CLensFlareModel() = default;

    void SetParam(const char* key, const char* value) override;
    void Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                int intoTexture) override;
    void ResetGL() override;
    void Spawn(int width, int height, uint32_t now, Particle* p) override;

private:
    uint32_t m_flareColor = 0xFFFFFF;
    int m_rotation[2] = {0, 0};
    int m_thickness = 20;
    int m_length = 100;
    std::vector<float> m_flares;
    CModelBuffer m_flareBuffer;
};

class CMoveForwardModel : public CBackgroundModel {
public:
    struct Sprite {
        float startX = 0, startY = 0, travelX = 0, travelY = 0;
        float scaleFrom = 0, scaleTo = 0;
        uint32_t birth = 0, lifetime = 0;
    };

    CMoveForwardModel() = default;
    ~CMoveForwardModel() override;

    void InitFromMessage(CTQMSG* msg) override;
    void Resize(int width, int height) override;
    void Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                int intoTexture) override;
    void ResetGL() override;
    void Spawn(int width, int height, uint32_t now, Sprite* s);

    bool HasPendingImage() const { return m_pending != nullptr; }
    const std::vector<Sprite>& GetSprites() const { return m_sprites; }

private:
    int m_width = 0;
    int m_height = 0;
    int m_lastAngle = 0;
    std::vector<Sprite> m_sprites;
    std::vector<float> m_vertices;
    CModelBuffer m_buffer;
    CTQDibDC* m_pending = nullptr;
    CGLDIB* m_sprite = nullptr;
};
