// CGLSL2Model ("GLSL2"): a live-background model whose whole GL program,
// vertex and fragment stage, comes from the controller, fed by a small
// particle system of up to 255 entities. Each entity has a colour that fades
// in and out over its lifespan and four values that start in a random range
// and move at a random velocity; the program gets them as uniforms
// "u_Color<i>" and "<handle name><i>" (vec4 each), with u_MVPMatrix,
// u_OutSize and the attributes a_Position, a_TexCoordIn and a_BaseColor of
// one unit quad.
//
// Model data: 16 bytes (unused), u32 length and the program text (at most
// 64000 bytes), whose stages stand between "[VERTEX_SHADER]" and
// "[/VERTEX_SHADER]", "[FRAGMENT_SHADER]" and "[/FRAGMENT_SHADER]". A
// program that does not build is reported to the controller once (message
// 20249 with the compile and link logs) and the model draws nothing until a
// record brings new texts.
//
// Threads: as CBackgroundModel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tq_surf/surf_livebackground_model.h"

class CGLSL2Model : public CBackgroundModel {
public:
    static constexpr int kMaxEntities = 255;
    static constexpr int kValues = 4;     // values an entity carries
    static constexpr int kValueKeys = 16; // value numbers the keys accept
    static constexpr uint32_t kMaxTextBytes = 64000;
    static constexpr int kMaxLogBytes = 10000;

    struct Entity {
        float value[kValues] = {};
        float velocity[kValues] = {};
        float color[4] = {};   // r, g, b, a in 0..1
        uint32_t lifespan = 0; // 0: not spawned yet
        uint32_t birth = 0;
    };

    CGLSL2Model();
    ~CGLSL2Model() override;

    void SetParam(const char* key, const char* value) override;
    void InitFromMessage(CTQMSG* msg) override;
    void Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                int intoTexture) override;
    void ResetGL() override;

    // The text between "[name]" and the next "[/name]"; false when the
    // section is missing or unclosed.
    static bool FindSection(const std::string& text, const char* name, std::string* out);
    // The alpha of an entity `age` ms into its life.
    float EntityAlpha(const Entity& e, uint32_t age) const;

    bool HasProgram() const { return m_program != kGLNoName; }
    bool HasTexts() const { return m_hasTexts; }
    int GetEntityCount() const { return int(m_entities.size()); }
    const Entity& GetEntity(int i) const { return m_entities[size_t(i)]; }
    // Texture range {x min, x max, y min, y max} of an orientation.
    const float* GetTextureRange(bool portrait) const { return m_range[portrait ? 1 : 0]; }

private:
    struct ValueRange {
        float spawn[2] = {0, 0};
        int rangeType = 0; // 0 plain, 1 horizontal texture range, 2 vertical
        float velocity[2] = {0, 0};
    };

    bool BuildProgram();
    void DeleteProgram();
    void Spawn(Entity& e, uint32_t now, bool portrait);

    uint32_t m_corner[4] = {0, 0, 0, 0}; // UL, UR, LL, LR
    float m_range[2][4] = {{0, 1, 0, 1}, {0, 1, 0, 1}};
    int m_minFrameUpdate = 0;
    std::string m_handleName;
    uint32_t m_entityColor[2] = {0, 0}; // 0xAABBGGRR
    int m_lifespan[2] = {1000, 1000};
    int m_alphaTime = 250;
    ValueRange m_values[kValueKeys];
    std::vector<Entity> m_entities;

    std::string m_vertexText;
    std::string m_fragmentText;
    bool m_hasTexts = false;
    GLuint m_program = kGLNoName;
    GLint m_matrixLoc = -1;
    GLint m_outSizeLoc = -1;
    GLint m_positionLoc = -1;
    GLint m_texCoordLoc = -1;
    GLint m_colorLoc = -1;
    std::vector<GLint> m_entityColorLocs;
    std::vector<GLint> m_entityValueLocs;
    CModelBuffer m_quad;
    int m_quadSize[2] = {-1, -1};
};
