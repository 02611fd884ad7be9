/*
 * Draws a background quad with shaders that arrive as text in a controller message, animating a
 * set of entities whose colours and values are passed as uniforms. SetParam and InitFromMessage
 * only store settings and texts; the program is built on the first Render that needs it, because
 * that takes a GL context. Each Render respawns expired entities, computes their current state
 * from their age and draws the quad, either directly or through a smaller target that is then
 * stretched to full size.
 */
#include "tq_surf/surf_glsl2model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqstring.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/opengl/glsl_controller.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_messages.h"

namespace {

constexpr int kFloatsPerVertex = 9; // x, y, z, u, v, r, g, b, a

bool KeyIs(const char* key, const char* name)
{
    return std::strcmp(key, name) == 0;
}

// "r,g,b,a" as 0xAABBGGRR; 0 with fewer than four parts.
uint32_t ParseColor4(const char* text)
{
    uint32_t out = 0;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            p = std::strchr(p, ',');
            if (!p)
                return 0;
            ++p;
        }
        // The first part lands in the lowest byte: "255,128,0,255" gives 0xFF0080FF. Each part is
        // clamped first, so an oversized number cannot spill into its neighbour.
        out |= uint32_t(std::clamp(ParseModelInt(p), 0, 255)) << (8 * i);
    }
    return out;
}

// "a,b" as two reals; (0, 0) without a comma.
void ParsePair(const char* text, float* out)
{
    const char* comma = std::strchr(text, ',');
    if (!comma) {
        out[0] = out[1] = 0.0f;
        return;
    }
    out[0] = float(ParseModelReal(text));
    out[1] = float(ParseModelReal(comma + 1));
}

void PutColor(float* out, uint32_t c)
{
    out[0] = float(c & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float((c >> 16) & 0xFF) / 255.0f;
    // The top byte of the colour is ignored; background corners are opaque.
    out[3] = 1.0f;
}

} // namespace

CGLSL2Model::CGLSL2Model()
{
    // Render uses the offscreen target only while the scale is above 1, so the default draws
    // directly.
    m_scale = 1;
}

CGLSL2Model::~CGLSL2Model()
{
    DeleteProgram();
}

void CGLSL2Model::SetParam(const char* key, const char* value)
{
    // The base class sees every key first, including those handled below.
    CBackgroundModel::SetParam(key, value);
    if (!key || !value)
        return;
    static const char* const kCorners[4] = {"UL", "UR", "LL", "LR"};
    static const char* const kRangeKeys[4] = {"TextureXMin", "TextureXMax", "TextureYMin", "TextureYMax"};
    if (std::strncmp(key, "Color_BG_", 9) == 0) {
        // kCorners fixes the index order UL, UR, LL, LR, which Render relies on when it assigns
        // colours to vertices. An unknown corner name is ignored.
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(key + 9, kCorners[i]) == 0)
                m_corner[i] = ParseModelColor(value);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const size_t n = std::strlen(kRangeKeys[i]);
        if (std::strncmp(key, kRangeKeys[i], n) != 0)
            continue;
        // The bare key sets the landscape row and the suffix "PT" the portrait row:
        // "TextureXMinPT" goes to m_range[1][0]. The order of kRangeKeys is the column order that
        // Spawn and Render read.
        if (key[n] == '\0') {
            m_range[0][i] = float(ParseModelReal(value));
        } else if (std::strcmp(key + n, "PT") == 0) {
            m_range[1][i] = float(ParseModelReal(value));
        }
        return;
    }
    if (KeyIs(key, "MinFrameUpdate")) {
        m_minFrameUpdate = ParseModelInt(value);
    } else if (KeyIs(key, "Entity.HandleName")) {
        // Uniform names are short; a longer one cannot name a uniform.
        m_handleName.assign(value, strnlen(value, 64));
    } else if (KeyIs(key, "EntityCount")) {
        const int count = ParseModelInt(value);
        // A count outside 1 to kMaxEntities leaves no entities at all. Any accepted count replaces
        // the existing ones with fresh entries.
        m_entities.assign(count >= 1 && count <= kMaxEntities ? size_t(count) : 0, Entity());
    } else if (KeyIs(key, "EntityColor1") || KeyIs(key, "EntityColor2")) {
        // Character 11 is the digit that ends the key, so '1' and '2' select entries 0 and 1.
        m_entityColor[key[11] - '1'] = ParseColor4(value);
    } else if (KeyIs(key, "Entity.Lifespan.Min")) {
        m_lifespan[0] = std::max(0, ParseModelInt(value));
    } else if (KeyIs(key, "Entity.Lifespan.Max")) {
        m_lifespan[1] = std::max(0, ParseModelInt(value));
    } else if (KeyIs(key, "Entity.Lifespan.AlphaTime")) {
        m_alphaTime = std::max(0, ParseModelInt(value));
    } else if (std::strncmp(key, "Entity.v", 8) == 0) {
        int k = 0, used = 0;
        // For "Entity.v3.Spawn.Range" this reads k = 3 and used = 2, leaving the suffix
        // "Spawn.Range" for m_values[2]. %n is reached only after the dot has matched, so used
        // stays 0 when the dot is missing and the key is dropped.
        if (std::sscanf(key + 8, "%d.%n", &k, &used) < 1 || used == 0 || k < 1 || k > kValueKeys)
            return;
        const char* suffix = key + 8 + used;
        ValueRange& r = m_values[k - 1];
        if (std::strcmp(suffix, "Spawn.Range") == 0)
            ParsePair(value, r.spawn);
        else if (std::strcmp(suffix, "Spawn.RangeType") == 0)
            r.rangeType = std::strcmp(value, "XTexRange") == 0 ? 1 : std::strcmp(value, "YTexRange") == 0 ? 2 : 0;
        else if (std::strcmp(suffix, "Vel.Range") == 0)
            ParsePair(value, r.velocity);
    }
}

bool CGLSL2Model::FindSection(const std::string& text, const char* name, std::string* out)
{
    const std::string open = std::string("[") + name + "]";
    const std::string close = std::string("[/") + name + "]";
    // Takes the text between the first opening tag and the next closing tag after it, without the
    // tags. *out is untouched when either is missing.
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return false;
    const size_t from = start + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string::npos)
        return false;
    *out = text.substr(from, end - from);
    return true;
}

void CGLSL2Model::InitFromMessage(CTQMSG* msg)
{
    msg->GetBytes(nullptr, 16);
    const uint32_t length = msg->GetU32();
    // The old texts go before anything is checked, so a record that fails below leaves none
    // behind.
    m_hasTexts = false;
    m_vertexText.clear();
    m_fragmentText.clear();
    // The length comes from the message, so it is held against both the limit and the bytes really
    // left before the string is made from the read pointer.
    if (msg->GetError() || length > kMaxTextBytes || length > uint32_t(msg->GetRemaining()))
        return;
    std::string text(reinterpret_cast<const char*>(msg->GetReadPointer()), length);
    msg->GetBytes(nullptr, int(length));
    // Cuts the text at its first zero byte, so padding or a terminator counted in the length is
    // not searched.
    text.resize(std::strlen(text.c_str()));
    std::string vertex, fragment;
    if (!FindSection(text, "VERTEX_SHADER", &vertex) || !FindSection(text, "FRAGMENT_SHADER", &fragment))
        return;
    m_vertexText = PrepareControllerGLSL(vertex);
    m_fragmentText = PrepareControllerGLSL(fragment);
    m_hasTexts = true;
}

void CGLSL2Model::DeleteProgram()
{
    // GL calls need a current context. Without one the name is only forgotten.
    if (m_program != kGLNoName && GfxIsContextCurrent())
        DeleteGLProgram(&m_program);
    m_program = kGLNoName;
    m_entityColorLocs.clear();
    m_entityValueLocs.clear();
}

void CGLSL2Model::ResetGL()
{
    CBackgroundModel::ResetGL();
    // Names are dropped without deleting anything in GL. The next Render then builds the program
    // again from the kept texts and uploads a new quad.
    m_program = kGLNoName;
    m_quad.Forget();
    m_quadSize[0] = m_quadSize[1] = -1;
}

bool CGLSL2Model::BuildProgram()
{
    if (m_program != kGLNoName)
        return true;
    if (!m_hasTexts)
        return false;
    const CGLAttribute attributes[] = {{0, "a_Position"}, {1, "a_TexCoordIn"}, {2, "a_BaseColor"}};
    std::string log;
    GLuint program = BuildGLProgram(m_vertexText.c_str(), m_fragmentText.c_str(), attributes, 3, &log);
    if (program == kGLNoName) {
        // The controller's author learns why; the texts go, so the report
        // is sent once per record.
        if (log.size() > size_t(kMaxLogBytes))
            log.resize(size_t(kMaxLogBytes));
        if (log.empty())
            log = "program did not build\n";
        CTQMSG report(0, SURF_MSG_GLSL_ERROR);
        report.PutString(CTQString(log.c_str()));
        SendSurfReport(&report);
        m_hasTexts = false;
        m_vertexText.clear();
        m_fragmentText.clear();
        return false;
    }
    m_program = program;
    // A name the program does not use yields -1, and Render skips each location below 0, so a
    // shader may leave out whatever it does not need.
    m_matrixLoc = glGetUniformLocation(program, "u_MVPMatrix");
    m_outSizeLoc = glGetUniformLocation(program, "u_OutSize");
    m_positionLoc = glGetAttribLocation(program, "a_Position");
    m_texCoordLoc = glGetAttribLocation(program, "a_TexCoordIn");
    m_colorLoc = glGetAttribLocation(program, "a_BaseColor");
    m_entityColorLocs.resize(m_entities.size());
    m_entityValueLocs.resize(m_entities.size());
    // Entity uniforms are named by number: with the handle name "u_Pos", entity 0 uses "u_Color0"
    // and "u_Pos0". Without a handle name the values are not sent.
    for (size_t i = 0; i < m_entities.size(); ++i) {
        const std::string n = std::to_string(i);
        m_entityColorLocs[i] = glGetUniformLocation(program, ("u_Color" + n).c_str());
        m_entityValueLocs[i] = m_handleName.empty() ? -1 : glGetUniformLocation(program, (m_handleName + n).c_str());
    }
    return true;
}

float CGLSL2Model::EntityAlpha(const Entity& e, uint32_t age) const
{
    float a = e.color[3];
    // Fades in over the first m_alphaTime ms and out over the last. With 500 ms and a lifespan of
    // 2000, ages 250 and 1750 both give half the alpha. In a life shorter than two fades both
    // factors apply where they overlap.
    if (m_alphaTime > 0) {
        if (age < uint32_t(m_alphaTime))
            a = a * float(age) / float(m_alphaTime);
        if (e.lifespan >= age && e.lifespan - age < uint32_t(m_alphaTime))
            a = a * float(e.lifespan - age) / float(m_alphaTime);
    }
    return a;
}

void CGLSL2Model::Spawn(Entity& e, uint32_t now, bool portrait)
{
    // At least 1 ms, because Render takes a lifespan of 0 as an entity not yet spawned.
    e.lifespan = uint32_t(std::max<int64_t>(ModelBlend(RandomT(), m_lifespan[0], m_lifespan[1]), 1));
    // One t serves all four channels, so the result is a blend of the two colours and not a random
    // mix of channels. With t = 51, channels 255 and 0 give 51, stored as 0.2.
    const int t = Random() % 255;
    for (int c = 0; c < 4; ++c) {
        const int a = int((m_entityColor[0] >> (8 * c)) & 0xFF), b = int((m_entityColor[1] >> (8 * c)) & 0xFF);
        e.color[c] = float((t * a + (255 - t) * b) / 255) / 255.0f;
    }
    const float* range = m_range[portrait ? 1 : 0];
    for (int k = 0; k < kValues; ++k) {
        const ValueRange& v = m_values[k];
        float r = float(ModelBlendReal(RandomT(), v.spawn[0], v.spawn[1]));
        // With a range type the spawn value is a fraction of the texture range: 0.25 in a range
        // from 0 to 0.8 becomes 0.2. Type 1 uses the x limits, type 2 the y limits, and type 0
        // keeps the value as it is.
        if (v.rangeType == 1)
            r = range[0] + (range[1] - range[0]) * r;
        else if (v.rangeType == 2)
            r = range[2] + (range[3] - range[2]) * r;
        e.value[k] = r;
        e.velocity[k] = float(ModelBlendReal(RandomT(), v.velocity[0], v.velocity[1]));
    }
    e.birth = now;
}

void CGLSL2Model::Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                         int intoTexture)
{
    if (width < 1 || height < 1 || !BuildProgram())
        return;
    const bool offscreen = m_scale > 1 && !intoTexture;
    // The division can reach 0 for a small surf, for example 5 / 8, so each side is held at 1 or
    // more.
    const int rw = offscreen ? std::max(1, width / m_scale) : width;
    const int rh = offscreen ? std::max(1, height / m_scale) : height;
    float projection[16];
    const float* m = matrix;
    if (offscreen) {
        if ((!m_target.Exists() || m_target.GetWidth() != rw || m_target.GetHeight() != rh) &&
            !m_target.Create(rw, rh, m_scaleSmooth))
            return;
        m_target.Begin(projection);
        // The quad now fills the target through the target's own projection. The caller's matrix
        // is needed again when the target is drawn at the end.
        m = projection;
    }

    const bool portrait = rw < rh;
    // The texture coordinates depend on the orientation, so a change of size rebuilds the quad.
    if (!m_quad.IsBuilt() || m_quadSize[0] != rw || m_quadSize[1] != rh) {
        const float* r = m_range[portrait ? 1 : 0];
        // y runs up in the unit quad: (0, 0) is the lower-left corner.
        const float corners[4][4] = {{0, 0, r[0], r[2]}, {0, 1, r[0], r[3]}, {1, 0, r[1], r[2]}, {1, 1, r[1], r[3]}};
        // Reorders UL, UR, LL, LR to the strip's vertex order: lower left, upper left, lower
        // right, upper right.
        const uint32_t colours[4] = {m_corner[2], m_corner[0], m_corner[3], m_corner[1]};
        float v[4 * kFloatsPerVertex];
        for (int i = 0; i < 4; ++i) {
            float* p = v + i * kFloatsPerVertex;
            p[0] = corners[i][0];
            p[1] = corners[i][1];
            p[2] = 0.0f;
            p[3] = corners[i][2];
            p[4] = corners[i][3];
            PutColor(p + 5, colours[i]);
        }
        // The size is noted only after a successful upload, so a failed one is tried again on the
        // next Render.
        if (m_quad.Upload(v, sizeof(v), GL_STATIC_DRAW)) {
            m_quadSize[0] = rw;
            m_quadSize[1] = rh;
        }
    }

    const uint32_t now = TQGetTickCount();
    // Draws still held back were meant for the state set before, so they go out before the program
    // and blending change.
    shaderdraw::FlushHeldDraws();
    shaderdraw::UseProgram(m_program);
    shaderdraw::SetBlendEnabled(false);
    for (size_t i = 0; i < m_entities.size(); ++i) {
        Entity& e = m_entities[i];
        // The unsigned difference stays right when the tick count wraps: born at 0xFFFFFFF0 and
        // now at 0x10 is an age of 32 ms.
        if (e.lifespan == 0 || now - e.birth >= e.lifespan)
            Spawn(e, now, portrait);
        const uint32_t age = now - e.birth;
        // The location lists were sized when the program was built, so the index is checked in
        // case the entity count has changed since.
        if (i < m_entityColorLocs.size() && m_entityColorLocs[i] >= 0)
            glUniform4f(m_entityColorLocs[i], e.color[0], e.color[1], e.color[2], EntityAlpha(e, age));
        if (i < m_entityValueLocs.size() && m_entityValueLocs[i] >= 0) {
            float v[kValues];
            // Velocities are per second and ages in ms: 500 ms at 0.2 adds 0.1. The position is
            // derived from the spawn value each time, so no rounding error builds up over frames.
            for (int k = 0; k < kValues; ++k)
                v[k] = e.value[k] + float(age) * e.velocity[k] / 1000.0f;
            glUniform4fv(m_entityValueLocs[i], 1, v);
        }
    }
    if (m_outSizeLoc >= 0)
        glUniform2f(m_outSizeLoc, float(rw), float(rh));
    if (m_matrixLoc >= 0)
        glUniformMatrix4fv(m_matrixLoc, 1, GL_FALSE, m);
    glBindBuffer(GL_ARRAY_BUFFER, m_quad.Get());
    const GLsizei stride = kFloatsPerVertex * sizeof(float);
    const GLint locs[3] = {m_positionLoc, m_texCoordLoc, m_colorLoc};
    const GLint sizes[3] = {3, 2, 4};
    // Byte offsets within a vertex: the texture coordinates follow 3 floats (12 bytes), the colour
    // follows 5 (20 bytes).
    const size_t offsets[3] = {0, 12, 20};
    for (int a = 0; a < 3; ++a) {
        if (locs[a] < 0)
            continue;
        glEnableVertexAttribArray(GLuint(locs[a]));
        glVertexAttribPointer(GLuint(locs[a]), sizes[a], GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offsets[a]));
    }
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The arrays go off again: a program drawn next may read fewer
    // attributes from a shorter buffer.
    for (int a = 0; a < 3; ++a)
        if (locs[a] >= 0)
            glDisableVertexAttribArray(GLuint(locs[a]));
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    if (offscreen) {
        // The target must be ended before it is drawn, so that the draw goes to the caller's
        // surface and not into the texture it reads. Here the small picture is stretched to the
        // full width and height.
        m_target.End();
        m_target.Draw(ds, matrix, alpha, width, height);
    }
}
