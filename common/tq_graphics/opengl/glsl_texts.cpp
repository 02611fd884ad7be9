/*
 * Holds the shader sources as string constants, none with a #version line, so desktop OpenGL
 * compiles them as GLSL 1.10. A vertex text and a fragment text work together through varyings of
 * the same name and type, and kPairs lists the combinations under readable names. Some fragment
 * texts scale all four channels by opacity and others put it in alpha alone, so the blend function
 * has to suit the text in use. The YUV texts start with two conversion uniforms, which
 * YUVFragmentWithConstants swaps for constants when the matrix and offsets are known before
 * compiling.
 */
#include "tq_graphics/opengl/glsl_texts.h"

#include <charconv>
#include <cstring>

namespace glsl {

// ---- shared vertex shaders ----

const char kTextureVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 Position;
attribute vec2 TexCoordIn;
varying vec2 TexCoordOut;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    TexCoordOut = TexCoordIn;
}
)";

// Texture coordinate 1 takes the first pair of uTexSize, 0 the second.
const char kSubImageVS[] = R"(
uniform mat4 u_MVPMatrix;
uniform vec2 uOutSize;
uniform vec4 uTexSize;
attribute vec4 aPosition;
attribute vec2 aTexCoordIn;
varying vec2 vTexCoordOut;
void main()
{
    vec4 p = aPosition * vec4(uOutSize.x, uOutSize.y, 1.0, 1.0);
    vTexCoordOut = aTexCoordIn * uTexSize.xy + (vec2(1.0, 1.0) - aTexCoordIn) * uTexSize.zw;
    gl_Position = u_MVPMatrix * vec4(p.xyz, 1.0);
}
)";

// Like kTextureVS with a third texture component, which is interpolated across the triangle and
// serves as per-vertex opacity. The varying is a vec3 here, so a fragment text that declares
// TexCoordOut as vec2 does not link with it.
const char kTexture3VS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 Position;
attribute vec3 TexCoordIn;
varying vec3 TexCoordOut;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    TexCoordOut = TexCoordIn;
}
)";

// ---- CShaderTexture ----

const char kTextureAlphaFS[] = R"(
uniform sampler2D s_texture;
uniform float AlphaValue;
varying vec2 TexCoordOut;
void main()
{
    gl_FragColor = texture2D(s_texture, TexCoordOut) * AlphaValue;
}
)";

// Writes the texel as it is, its own alpha included. There is no AlphaValue uniform in this
// program, so an overall opacity has to come from kTextureAlphaFS instead.
const char kTextureOpaqueFS[] = R"(
uniform sampler2D s_texture;
varying vec2 TexCoordOut;
void main()
{
    gl_FragColor = texture2D(s_texture, TexCoordOut);
}
)";

// BlendLevel is the texture's share: 1 shows the texture, 0 the flat BlendColor, and 0.25 gives a
// quarter texel plus three quarters colour. Alpha is mixed in the same way. The level is not
// clamped, so a value outside 0 to 1 extrapolates.
const char kTextureBlendColorFS[] = R"(
uniform sampler2D s_texture;
uniform float BlendLevel;
uniform vec4 BlendColor;
varying vec2 TexCoordOut;
void main()
{
    gl_FragColor = mix(BlendColor, texture2D(s_texture, TexCoordOut), BlendLevel);
}
)";

// The panel is sampled where the fragment lands on the screen.
const char kTexturePanelMaskVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 Position;
attribute vec2 TexCoordIn;
varying vec2 TexCoordOut;
varying vec2 PanelCoordOut;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    vec2 ndc = gl_Position.xy / gl_Position.w;
    PanelCoordOut = vec2((ndc.x + 1.0) / 2.0, (1.0 - ndc.y) / 2.0);
    TexCoordOut = TexCoordIn;
}
)";

const char kTexturePanelMaskFS[] = R"(
uniform sampler2D texture;
uniform sampler2D panel;
uniform float AlphaValue;
varying vec2 TexCoordOut;
varying vec2 PanelCoordOut;
void main()
{
    float a = texture2D(texture, TexCoordOut).a * AlphaValue * 4.0;
    gl_FragColor = vec4(texture2D(panel, PanelCoordOut).rgb, a);
}
)";

// The third texture component scales all four channels together with AlphaValue: 0.5 at the vertex
// and 0.5 in the uniform leave a quarter of the texel. Different values at the vertices of a
// triangle give a gradient.
const char kTextureVertexAlphaFS[] = R"(
uniform sampler2D s_texture;
uniform float AlphaValue;
varying vec3 TexCoordOut;
void main()
{
    gl_FragColor = texture2D(s_texture, TexCoordOut.xy) * AlphaValue * TexCoordOut.z;
}
)";

// The tint keeps the texel's brightness: the override colour is scaled by
// the texel's alpha and the length of its colour.
const char kTextureTintFS[] = R"(
uniform sampler2D s_texture;
uniform float AlphaValue;
uniform vec4 overrideColor;
varying vec2 TexCoordOut;
void main()
{
    vec4 c = texture2D(s_texture, TexCoordOut);
    vec3 rgb = mix(c.rgb, overrideColor.rgb * c.a * length(c.rgb), overrideColor.a);
    gl_FragColor = vec4(rgb, c.a) * AlphaValue;
}
)";

// Passes the radial vector on for kTextureRoundedFS to measure after interpolation. A cell whose
// vertices all lie inside the unit circle is kept whole, since interpolated vectors stay between
// those of the vertices. A cut appears only in cells with a vertex on or outside the circle.
const char kTextureRoundedVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 Position;
attribute vec2 TexCoordIn;
attribute vec2 RadCoordIn;
varying vec2 TexCoordOut;
varying vec2 RadCoordOut;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    TexCoordOut = TexCoordIn;
    RadCoordOut = RadCoordIn;
}
)";

// A texel is kept only inside the unit circle of the radial vector, which
// the corner cells of the buffer carry.
const char kTextureRoundedFS[] = R"(
uniform sampler2D s_texture;
uniform float AlphaValue;
varying vec2 TexCoordOut;
varying vec2 RadCoordOut;
void main()
{
    float k = length(RadCoordOut) < 1.0 ? 1.0 : 0.0;
    gl_FragColor = vec4(texture2D(s_texture, TexCoordOut).rgb, AlphaValue * k);
}
)";

// Same arithmetic as kTextureAlphaFS under the names of kSubImageVS. The varying is vTexCoordOut,
// so it links with that vertex text and not with kTextureVS, and the opacity uniform has to be
// looked up as uAlphaValue.
const char kTextureSubImageFS[] = R"(
uniform sampler2D s_texture;
uniform float uAlphaValue;
varying vec2 vTexCoordOut;
void main()
{
    gl_FragColor = texture2D(s_texture, vTexCoordOut) * uAlphaValue;
}
)";

// ---- CShaderSoftFrame ----

// The texel the texture coordinate falls on in a texture of uImage.xy
// texels, picked as nearest-neighbour sampling picks it; inside the
// image's uImage.zw of them, its place in the frame: a border ring
// (palette entries 1 to n), the inner fill (n + 1), and over each rounded
// corner's square of side n + r the ring at the texel's whole-pixel
// distance from the corner's centre, or nothing (entry 0) outside it.
// Every value is a whole number well below 2^24, exact in a float; the
// square root is put right where it rounded.
const char kSoftFrameFS[] = R"(
uniform sampler2D s_texture;
uniform float AlphaValue;
uniform vec4 uImage;
uniform vec4 uShape;
uniform vec4 uCorners;
varying vec2 TexCoordOut;
float Corner(float k, float j, float index)
{
    float side = uShape.z;
    if (k >= side || j >= side)
        return index;
    float s = (side - k) * (side - k) + (side - j) * (side - j);
    float d = floor(sqrt(s));
    if (d * d > s)
        d -= 1.0;
    else if ((d + 1.0) * (d + 1.0) <= s)
        d += 1.0;
    if (d <= uShape.y)
        return index;
    return d >= side ? 0.0 : side - d + 1.0;
}
void main()
{
    float x = clamp(floor(TexCoordOut.x * uImage.x), 0.0, uImage.x - 1.0);
    float y = clamp(floor(TexCoordOut.y * uImage.y), 0.0, uImage.y - 1.0);
    float index = 0.0;
    if (x < uImage.z) {
        float rx = uImage.z - 1.0 - x;
        float by = uImage.w - 1.0 - y;
        float ring = min(min(x, y), min(rx, by));
        index = ring < uShape.x ? ring + 1.0 : uShape.x + 1.0;
        if (ring < uShape.z) {
            if (uCorners.x > 0.5)
                index = Corner(x, y, index);
            if (uCorners.y > 0.5)
                index = Corner(rx, y, index);
            if (uCorners.z > 0.5)
                index = Corner(x, by, index);
            if (uCorners.w > 0.5)
                index = Corner(rx, by, index);
        }
    }
    gl_FragColor = texture2D(s_texture, vec2((index + 0.5) / uShape.w, 0.5)) * AlphaValue;
}
)";

// ---- CShaderText, CShaderTextAlphaMap ----

const char kTextFS[] = R"(
uniform sampler2D s_texture;
uniform vec4 input_color;
varying vec2 TexCoordOut;
void main()
{
    gl_FragColor = input_color * texture2D(s_texture, TexCoordOut).a;
}
)";

// The corner in aPosition serves twice: scaled by uDXDY it gives the place, scaled by uTexDXDY and
// moved by uTexXY the texture coordinate. With uTexXY (0.25, 0.5) and uTexDXDY (0.125, 0.25),
// corner (1, 1) reads the atlas at (0.375, 0.75). One unit quad can therefore draw a cell of any
// size by uniforms alone. Where the cell lands comes from the matrix.
const char kTextAtlasVS[] = R"(
uniform mat4 uMVPMatrix;
uniform vec2 uDXDY;
uniform vec2 uTexXY;
uniform vec2 uTexDXDY;
attribute vec4 aPosition;
varying vec2 TexCoordOut;
void main()
{
    gl_Position = uMVPMatrix * (aPosition * vec4(uDXDY.x, uDXDY.y, 1.0, 1.0));
    TexCoordOut = aPosition.xy * uTexDXDY + uTexXY;
}
)";

// Coverage and vertex opacity are first multiplied into one number, which then scales the whole
// input_color. The result has its red, green and blue scaled along with alpha, as in kTextFS, so
// both texts suit the same blend function.
const char kTextAlphaMapFS[] = R"(
uniform sampler2D s_texture;
uniform vec4 input_color;
varying vec3 TexCoordOut;
void main()
{
    gl_FragColor = input_color * (texture2D(s_texture, TexCoordOut.xy).a * TexCoordOut.z);
}
)";

// ---- CShaderTextureColors and its sisters ----

const char kTextureColorsVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 aPosition;
attribute vec2 aTexCoordIn;
attribute vec4 aInputColors;
varying vec2 TexCoordOut;
varying vec4 ColorOut;
void main()
{
    gl_Position = u_MVPMatrix * aPosition;
    TexCoordOut = aTexCoordIn;
    ColorOut = aInputColors;
}
)";

// Uses the texture purely as coverage and takes the colour from the vertices. Coverage 0.5 on
// colour (1, 0, 0, 1) gives (0.5, 0, 0, 0.5), so the colour comes out already scaled.
const char kTextureColorsFS[] = R"(
uniform sampler2D s_texture;
varying vec2 TexCoordOut;
varying vec4 ColorOut;
void main()
{
    gl_FragColor = texture2D(s_texture, TexCoordOut).a * ColorOut;
}
)";

// The texel's red channel picks between the two colours.
const char kTextureTwoColorFS[] = R"(
uniform sampler2D s_texture;
uniform vec4 theColor1;
uniform vec4 theColor2;
varying vec2 vTexCoordOut;
void main()
{
    vec4 c = texture2D(s_texture, vTexCoordOut);
    vec4 colour = mix(theColor1, theColor2, c.r);
    gl_FragColor = (c.a * theColor1.a) * colour;
}
)";

// Recolours by brightness: i is the mean of the three channels, and InputColors.a says how far to
// move from the texel to InputColors times i. With InputColors.a at 0 the texel is unchanged. At
// 1, a texel (0.6, 0.3, 0.3) has i = 0.4 and becomes 0.4 times the input colour. Alpha goes
// through the same mix.
const char kColorSwapFS[] = R"(
uniform sampler2D s_texture;
uniform vec4 InputColors;
varying vec2 TexCoordOut;
void main()
{
    vec4 c = texture2D(s_texture, TexCoordOut);
    float i = (c.r + c.g + c.b) / 3.0;
    gl_FragColor = mix(c, InputColors * i, InputColors.a);
}
)";

// Moves each channel between the grey mean and its own value: uSatValue 0 gives grey, 1 the
// original, and more than 1 exaggerates the colour. For t = (0.9, 0.3, 0.3) the mean is 0.5, and
// uSatValue 0.5 gives (0.7, 0.4, 0.4). Alpha is affected by uAlphaValue but not by the saturation.
const char kColorSatFS[] = R"(
uniform sampler2D s_texture;
uniform float uAlphaValue;
uniform float uSatValue;
varying vec2 vTexCoordOut;
void main()
{
    vec4 t = texture2D(s_texture, vTexCoordOut) * uAlphaValue;
    float avg = (t.r + t.g + t.b) / 3.0;
    gl_FragColor = vec4(vec3(avg, avg, avg) * (1.0 - uSatValue) + t.rgb * uSatValue, t.a);
}
)";

// Copies the scaled texel alpha into all four channels, so the texture's own colour plays no part.
// Alpha 0.8 with AlphaValue 0.5 writes 0.4 four times.
const char kAddModeFS[] = R"(
uniform sampler2D s_texture;
uniform float AlphaValue;
varying vec2 TexCoordOut;
void main()
{
    float v = texture2D(s_texture, TexCoordOut).a * AlphaValue;
    gl_FragColor = vec4(v, v, v, v);
}
)";

// ---- CShaderPanel, CShaderPanelFade: the texture is the screen-sized
// panel, sampled where the vertex lands on the screen ----

const char kPanelVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 Position;
varying vec2 TexCoordOut;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    vec2 ndc = gl_Position.xy / gl_Position.w;
    TexCoordOut = vec2((ndc.x + 1.0) / 2.0, (1.0 - ndc.y) / 2.0);
}
)";

// For a panel stored a quarter turn from the screen: s follows the screen's vertical axis and t
// the horizontal one. The top left corner, ndc (-1, 1), reads the panel at (0, 1), where kPanelVS
// reads (0, 0). The division by w happens per vertex, so the coordinates run evenly across the
// screen as long as a triangle's vertices share the same w.
const char kPanelRotatedVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 Position;
varying vec2 TexCoordOut;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    vec2 ndc = gl_Position.xy / gl_Position.w;
    TexCoordOut = vec2((1.0 - ndc.y) / 2.0, (1.0 - ndc.x) / 2.0);
}
)";

// Serves both panel vertex texts, because the rotation is already settled in TexCoordOut. The
// texel's alpha is written through unchanged.
const char kPanelFS[] = R"(
uniform sampler2D s_texture;
varying vec2 TexCoordOut;
void main()
{
    gl_FragColor = texture2D(s_texture, TexCoordOut);
}
)";

// kPanelVS with an opacity per vertex. FixedAlpha is applied here and not per fragment, which
// gives the same result since it is constant over the draw. Vertex values 0 and 1 with FixedAlpha
// 0.5 fade from 0 to 0.5.
const char kPanelFadeVS[] = R"(
uniform mat4 u_MVPMatrix;
uniform float FixedAlpha;
attribute vec4 Position;
attribute float VertexAlpha;
varying vec2 TexCoordOut;
varying float AlphaOut;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    vec2 ndc = gl_Position.xy / gl_Position.w;
    TexCoordOut = vec2((ndc.x + 1.0) / 2.0, (1.0 - ndc.y) / 2.0);
    AlphaOut = VertexAlpha * FixedAlpha;
}
)";

// Uses the same uniforms, attributes and varyings as kPanelFadeVS, so kPanelFadeFS fits both, and
// just the screen-to-panel mapping differs. The bottom left corner, ndc (-1, -1), reads the panel
// at (1, 1) here and at (0, 1) in the unrotated text. A change to the alpha arithmetic has to be
// made in both.
const char kPanelFadeRotatedVS[] = R"(
uniform mat4 u_MVPMatrix;
uniform float FixedAlpha;
attribute vec4 Position;
attribute float VertexAlpha;
varying vec2 TexCoordOut;
varying float AlphaOut;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    vec2 ndc = gl_Position.xy / gl_Position.w;
    TexCoordOut = vec2((1.0 - ndc.y) / 2.0, (1.0 - ndc.x) / 2.0);
    AlphaOut = VertexAlpha * FixedAlpha;
}
)";

// The panel's own alpha is ignored, and opacity comes from the interpolated AlphaOut alone. The
// colour is left unscaled, unlike in the texts that multiply the whole texel.
const char kPanelFadeFS[] = R"(
uniform sampler2D s_texture;
varying vec2 TexCoordOut;
varying float AlphaOut;
void main()
{
    gl_FragColor = vec4(texture2D(s_texture, TexCoordOut).rgb, AlphaOut);
}
)";

// ---- CShaderYUV422: video frames as planes of one channel each (Y, Cb,
// Cr) or a luma plane and a two-channel chroma plane (red = U, alpha = V),
// turned into RGB by the picture's own matrix and offsets (YUVConversion) ----

#define YUV_UNIFORM_CONVERSION                                                                                         \
    "uniform mat3 YUVMatrix;\n"                                                                                        \
    "uniform vec3 YUVOffset;\n"

// Declarations and ToRGB for three one-channel planes. The conversion uniforms have to stay the
// very first text, because YUVFragmentWithConstants looks for them at the start and cuts them off.
// The offsets are subtracted before the matrix is applied, so the matrix works on centred chroma.
// The clamp is needed because some YCbCr triples lie outside the RGB range.
#define YUV_THREE_PLANE_HEAD                                                                                           \
    YUV_UNIFORM_CONVERSION                                                                                             \
    "uniform sampler2D SamplerY;\n"                                                                                    \
    "uniform sampler2D SamplerCb;\n"                                                                                   \
    "uniform sampler2D SamplerCr;\n"                                                                                   \
    "varying vec2 TexCoordOut;\n"                                                                                      \
    "vec3 ToRGB()\n"                                                                                                   \
    "{\n"                                                                                                              \
    "    vec3 ycc = vec3(texture2D(SamplerY, TexCoordOut).r, texture2D(SamplerCb, TexCoordOut).r,\n"                   \
    "                    texture2D(SamplerCr, TexCoordOut).r);\n"                                                      \
    "    return clamp(YUVMatrix * (ycc - YUVOffset), 0.0, 1.0);\n"                                                     \
    "}\n"

// The two-plane counterpart, with the same ToRGB signature, so the same main bodies work behind
// either head. The .ra swizzle matches a luminance-alpha texture, which returns its first channel
// in red, green and blue and its second in alpha. Its head too has to begin with the conversion
// uniforms.
#define YUV_TWO_PLANE_HEAD                                                                                             \
    YUV_UNIFORM_CONVERSION                                                                                             \
    "uniform sampler2D SamplerY;\n"                                                                                    \
    "uniform sampler2D SamplerUV;\n"                                                                                   \
    "varying vec2 TexCoordOut;\n"                                                                                      \
    "vec3 ToRGB()\n"                                                                                                   \
    "{\n"                                                                                                              \
    "    vec3 ycc = vec3(texture2D(SamplerY, TexCoordOut).r, texture2D(SamplerUV, TexCoordOut).ra);\n"                 \
    "    return clamp(YUVMatrix * (ycc - YUVOffset), 0.0, 1.0);\n"                                                     \
    "}\n"

// The head macro and the raw string are adjacent literals, which the C++ compiler joins into one
// array that starts with the conversion uniforms. AlphaValue goes into alpha only, and the
// converted colour is not scaled by it.
const char kYUVThreePlaneFS[] = YUV_THREE_PLANE_HEAD R"(
uniform float AlphaValue;
void main()
{
    gl_FragColor = vec4(ToRGB(), AlphaValue);
}
)";

// Alpha is a constant 1.0, so this program has no AlphaValue uniform to set.
const char kYUVThreePlaneOpaqueFS[] = YUV_THREE_PLANE_HEAD R"(
void main()
{
    gl_FragColor = vec4(ToRGB(), 1.0);
}
)";

// Same main as kYUVThreePlaneFS behind the two-plane head, so the samplers to bind are SamplerY
// and SamplerUV instead of three.
const char kYUVTwoPlaneFS[] = YUV_TWO_PLANE_HEAD R"(
uniform float AlphaValue;
void main()
{
    gl_FragColor = vec4(ToRGB(), AlphaValue);
}
)";

// The two-plane text with alpha fixed at 1.0. It needs two samplers and the conversion, but no
// opacity uniform.
const char kYUVTwoPlaneOpaqueFS[] = YUV_TWO_PLANE_HEAD R"(
void main()
{
    gl_FragColor = vec4(ToRGB(), 1.0);
}
)";

// Obscured: red and green fade out with ObscureValue going to 0 while blue
// turns into the unscaled average brightness.
const char kYUVTwoPlaneObscuredFS[] = YUV_TWO_PLANE_HEAD R"(
uniform float AlphaValue;
uniform float ObscureValue;
void main()
{
    vec3 c = ToRGB();
    float avg = (c.r + c.g + c.b) / 3.0;
    c = c * AlphaValue;
    gl_FragColor = vec4(c.r * ObscureValue, c.g * ObscureValue,
                        avg * (1.0 - ObscureValue) + c.b * ObscureValue, AlphaValue);
}
)";

// Built from the same macro as the heads, so the prefix test in YUVFragmentWithConstants compares
// identical bytes. It is an array and not a pointer, because its sizeof is used as the length. The
// definition has to come before the macros are undefined below.
const char kYUVUniformConversion[] = YUV_UNIFORM_CONVERSION;

#undef YUV_THREE_PLANE_HEAD
#undef YUV_TWO_PLANE_HEAD
#undef YUV_UNIFORM_CONVERSION

namespace {

// The shortest text that reads back as the same float (to_chars is exact
// and ignores the locale), as a GLSL 1.10 float literal.
void AppendFloat(std::string& text, float value)
{
    // The shortest form of a float takes at most 15 characters, as in -1.1754944e-38 with room for
    // one more digit, so 32 always suffice and the error code needs no check.
    char digits[32];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    // to_chars writes no terminating zero, so the end has to be taken from r.ptr.
    const std::string number(digits, r.ptr);
    text += number;
    // Digits without a point or an exponent would be an integer literal in GLSL: 1 becomes "1.0",
    // while "0.5" and "1e+10" stay as they are. The n in the set leaves "inf" and "nan" without a
    // suffix. Neither is a GLSL literal, so the values have to be finite.
    if (number.find_first_of(".en") == std::string::npos)
        text += ".0";
}

// Appends one declaration line, for example "const vec3 YUVOffset = vec3(0.0625, 0.5, 0.5);". The
// count has to equal the number of components of the type, 3 for vec3 and 9 for mat3, since it
// decides how many values are read and written. GLSL fills a mat3 column by column, so the first
// three values are the first column.
void AppendFloats(std::string& text, const char* type, const char* name, const float* values, int count)
{
    text += "const ";
    text += type;
    text += " ";
    text += name;
    text += " = ";
    text += type;
    text += "(";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ", ";
        AppendFloat(text, values[i]);
    }
    text += ");\n";
}

} // namespace

// Returns the fragment text with YUVMatrix and YUVOffset as constants in place of uniforms, so the
// compiler can fold them into the arithmetic. The matrix is read in column order. A program built
// from the result no longer has these two uniforms, and another matrix or offset needs a new text
// and a new compile. A fragment without the conversion head gives an empty string, which the
// caller has to tell apart from a usable text.
std::string YUVFragmentWithConstants(const char* fragment, const float matrix[9], const float offset[3])
{
    // sizeof counts the terminating zero, which is not part of the prefix.
    const size_t head = sizeof kYUVUniformConversion - 1;
    // A shorter text differs at its terminating zero at the latest, so this test also guarantees
    // that fragment + head stays within the string. kPanelFS, for example, fails it and gives an
    // empty result.
    if (std::strncmp(fragment, kYUVUniformConversion, head) != 0)
        return std::string();
    std::string text;
    // The names have to be those that ToRGB reads, and the constants go in front because GLSL
    // needs a declaration before its first use.
    AppendFloats(text, "mat3", "YUVMatrix", matrix, 9);
    AppendFloats(text, "vec3", "YUVOffset", offset, 3);
    // Continues right after the two uniform declarations. Keeping them would declare each name
    // twice and the text would not compile.
    text += fragment + head;
    return text;
}

// ---- CShaderRoundRect ----

const char kMaskedRectVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 a_Position;
attribute vec4 a_Color;
varying vec2 v_WorldCoord;
varying vec4 v_Color;
void main()
{
    gl_Position = u_MVPMatrix * a_Position;
    v_WorldCoord = a_Position.xy;
    v_Color = a_Color;
}
)";

// Distance from the rectangle u_RectDims (x0, y0, x1, y1), measured to the
// corner point in the masked corners and straight elsewhere; u_Radius is
// (radius - fade, fade).
const char kMaskedRectFS[] = R"(
uniform vec2 u_Radius;
uniform bvec4 u_Mask;
uniform float u_Alpha;
uniform vec4 u_RectDims;
varying vec2 v_WorldCoord;
varying vec4 v_Color;
void main()
{
    vec2 p = v_WorldCoord;
    vec4 R = u_RectDims;
    float d = 0.0;
    if (p.x < R.x) {
        if (p.y < R.y && u_Mask.x)
            d = distance(p, R.xy);
        else if (p.y > R.w && u_Mask.y)
            d = distance(p, R.xw);
        else
            d = R.x - p.x;
    } else if (p.x > R.z) {
        if (p.y < R.y && u_Mask.z)
            d = distance(p, R.zy);
        else if (p.y > R.w && u_Mask.w)
            d = distance(p, R.zw);
        else
            d = p.x - R.z;
    } else if (p.y < R.y) {
        d = R.y - p.y;
    } else if (p.y > R.w) {
        d = p.y - R.w;
    }
    d = d - u_Radius.x;
    if (d > u_Radius.y)
        discard;
    float alpha = u_Alpha;
    if (d > 0.0)
        alpha = alpha * (u_Radius.y - d) / u_Radius.y;
    gl_FragColor = vec4(v_Color.rgb, v_Color.a * alpha);
}
)";

// Shared by the fragment texts that measure the length of v_Vector, and by kPlainColorFS. The
// vector is interpolated as it is, so its length has to be in the same units as the radius and
// thickness uniforms. u_Alpha is multiplied into the colour's alpha here, which is why those
// fragment texts have no opacity uniform.
const char kOutlineVS[] = R"(
uniform mat4 u_MVPMatrix;
uniform float u_Alpha;
attribute vec4 a_Position;
attribute vec2 a_Vector;
attribute vec4 a_Color;
varying vec2 v_Vector;
varying vec4 v_Color;
void main()
{
    gl_Position = u_MVPMatrix * a_Position;
    v_Vector = a_Vector;
    v_Color = vec4(a_Color.rgb, a_Color.a * u_Alpha);
}
)";

// u_CircleDims: (thickness, inner softness, radius - thickness, inner fade).
const char kOutlineInnerFS[] = R"(
uniform vec4 u_CircleDims;
varying vec2 v_Vector;
varying vec4 v_Color;
void main()
{
    vec4 CD = u_CircleDims;
    float d = length(v_Vector) - CD.z;
    float outer = d > 0.0 ? max((CD.x - d) / CD.x, 0.0) : 0.0;
    float inner = d <= 0.0 ? clamp((CD.y + CD.w + d) / CD.w, 0.0, 1.0) : 0.0;
    gl_FragColor = vec4(v_Color.rgb, v_Color.a * (inner + outer));
}
)";

// Full colour up to the length u_CircleDims.z, then a linear fade to 0 over the thickness
// u_CircleDims.x. With thickness 4 and z = 10, a length of 12 gives d = 2 and half the alpha.
// There is no inner edge, so everything inside z is filled. The thickness is a divisor and must
// not be 0; y and w are not used here.
const char kOutlineFS[] = R"(
uniform vec4 u_CircleDims;
varying vec2 v_Vector;
varying vec4 v_Color;
void main()
{
    float d = clamp(length(v_Vector) - u_CircleDims.z, 0.0, u_CircleDims.x);
    gl_FragColor = vec4(v_Color.rgb, v_Color.a * (1.0 - d / u_CircleDims.x));
}
)";

// A hard edge without a fade: a fragment exactly on u_Radius is kept, and anything beyond it is
// discarded and leaves the framebuffer untouched. Alpha is written as 1.0, so u_Alpha and the
// vertex alpha have no effect with this text.
const char kHardRadiusFS[] = R"(
uniform float u_Radius;
varying vec2 v_Vector;
varying vec4 v_Color;
void main()
{
    if (length(v_Vector) - u_Radius > 0.0)
        discard;
    gl_FragColor = vec4(v_Color.rgb, 1.0);
}
)";

// Writes the colour of kOutlineVS, whose alpha already includes u_Alpha. The vector does not
// influence the result.
const char kPlainColorFS[] = R"(
varying vec2 v_Vector;
varying vec4 v_Color;
void main()
{
    gl_FragColor = v_Color;
}
)";

// Corner-grid vertices (fx, fy, ox, oy) land at (fx x width + ox x r,
// fy x height + oy x r); w is the offset from the corner circle's centre.
const char kSolidRoundRectVS[] = R"(
uniform mat4 u_MVPMatrix;
uniform vec2 uOutSize;
uniform float uRadius;
attribute vec4 aPosition;
varying vec2 w;
void main()
{
    float r = uRadius;
    vec4 pos = vec4(aPosition.x * uOutSize.x + aPosition.z * r,
                    aPosition.y * uOutSize.y + aPosition.w * r, 0.0, 1.0);
    w = aPosition.zw * r;
    gl_Position = u_MVPMatrix * pos;
}
)";

// The edge fades over one unit outside the radius. With uRadius 8, a length up to 8 gives full
// colour, 8.25 gives 0.75 and 9 or more gives 0. All four channels are scaled by that factor.
// uRadius is also read by the vertex text, and a uniform declared in both stages is a single one,
// so both sides agree on it.
const char kSolidRoundRectFS[] = R"(
uniform vec4 uColor;
uniform float uRadius;
varying vec2 w;
void main()
{
    float k = clamp(uRadius + 1.0 - length(w), 0.0, 1.0);
    gl_FragColor = uColor * k;
}
)";

// Positions as in kSolidRoundRectVS, where uOutSize spans the corner centres and the shape reaches
// r beyond it on each side. The image covers that whole outer size: with width 80 and r = 10, x
// runs from -10 to 90 and the coordinate from 0 to uTexSize.x, and x = 40 gives half of
// uTexSize.x. The size plus 2r is a divisor and must not be 0.
const char kRoundImageVS[] = R"(
uniform mat4 u_MVPMatrix;
uniform vec2 uOutSize;
uniform float uRadius;
uniform vec2 uTexSize;
attribute vec4 aPosition;
varying vec2 w;
varying vec2 TexCoordOut;
void main()
{
    float r = uRadius;
    vec4 pos = vec4(aPosition.x * uOutSize.x + aPosition.z * r,
                    aPosition.y * uOutSize.y + aPosition.w * r, 0.0, 1.0);
    w = aPosition.zw * r;
    TexCoordOut = vec2((pos.x + r) / (uOutSize.x + 2.0 * r) * uTexSize.x,
                       (pos.y + r) / (uOutSize.y + 2.0 * r) * uTexSize.y);
    gl_Position = u_MVPMatrix * pos;
}
)";

// uImageAlpha picks between the flat colour at 0 and the image at 1, alpha included. The edge
// factor of kSolidRoundRectFS is applied after the mix, so colour and image get the same outline.
const char kRoundImageFS[] = R"(
uniform vec4 uColor;
uniform float uRadius;
uniform float uImageAlpha;
uniform sampler2D uTexture;
varying vec2 w;
varying vec2 TexCoordOut;
void main()
{
    float k = clamp(uRadius + 1.0 - length(w), 0.0, 1.0);
    gl_FragColor = mix(uColor, texture2D(uTexture, TexCoordOut), uImageAlpha) * k;
}
)";

// Hands two vectors to the arc texts: the length of v_RadVector gives the distance from the
// centre, and v_AngVector is tested against the end lines. Only the sign of that test counts, so
// the length of v_AngVector does not matter as long as it is not zero.
const char kArcVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 a_Position;
attribute vec2 a_AngVector;
attribute vec2 a_RadVector;
attribute vec4 a_Color;
varying vec2 v_AngVector;
varying vec2 v_RadVector;
varying vec4 v_Color;
void main()
{
    gl_Position = u_MVPMatrix * a_Position;
    v_AngVector = a_AngVector;
    v_RadVector = a_RadVector;
    v_Color = a_Color;
}
)";

// The ring of radius u_Rad and width u_Thickness with soft edges u_Fade
// wide, limited to the sweep between the end points and closed by round
// caps there. The sweep test differs between the two programs: up to 180
// degrees a point must lie on the inner side of both end lines, beyond 180
// on the inner side of either.
#define ARC_HEAD                                                                                                       \
    "uniform float u_Thickness;\n"                                                                                     \
    "uniform float u_InteriorAlpha;\n"                                                                                 \
    "uniform float u_Rad;\n"                                                                                           \
    "uniform float u_Fade;\n"                                                                                          \
    "uniform vec2 u_EndPointA;\n"                                                                                      \
    "uniform vec2 u_EndPointB;\n"                                                                                      \
    "uniform float u_Alpha;\n"                                                                                         \
    "varying vec2 v_AngVector;\n"                                                                                      \
    "varying vec2 v_RadVector;\n"                                                                                      \
    "varying vec4 v_Color;\n"

// The sweep argument has to be a string literal in terms of sa and sb, as it is joined into the
// text. dc is the distance outside the ring: radius 50, thickness 10 and fade 2 give dc = 1 and
// alpha 0.5 at r = 56. The interior alpha is added before the sweep, which confines it to the
// sector, and the caps after it, so they can reach past the end lines. The end points share the
// units of v_RadVector and lie at u_Rad for the caps to meet the ring. u_Fade must not be 0.
#define ARC_BODY(SWEEP)                                                                                                \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    vec2 A = u_EndPointA;\n"                                                                                      \
    "    vec2 B = u_EndPointB;\n"                                                                                      \
    "    float r = length(v_RadVector);\n"                                                                             \
    "    float dc = abs(r - u_Rad) - u_Thickness / 2.0;\n"                                                             \
    "    vec2 na = vec2(A.y, -A.x);\n"                                                                                 \
    "    vec2 nb = vec2(-B.y, B.x);\n"                                                                                 \
    "    float de = min(length(v_RadVector - A), length(v_RadVector - B)) - u_Thickness / 2.0;\n"                      \
    "    float cap = clamp(u_Fade - de, 0.0, u_Fade) / u_Fade;\n"                                                      \
    "    float alpha = clamp(u_Fade - dc, 0.0, u_Fade) / u_Fade;\n"                                                    \
    "    alpha = max(alpha, (r < u_Rad ? 1.0 : 0.0) * u_InteriorAlpha);\n"                                             \
    "    float sa = dot(na, v_AngVector) > 0.0 ? 1.0 : 0.0;\n"                                                         \
    "    float sb = dot(nb, v_AngVector) > 0.0 ? 1.0 : 0.0;\n"                                                         \
    "    alpha = alpha * " SWEEP ";\n"                                                                                 \
    "    alpha = max(alpha, cap);\n"                                                                                   \
    "    gl_FragColor = vec4(v_Color.rgb, v_Color.a * alpha * u_Alpha);\n"                                             \
    "}\n"

// The product acts as a logical and. For a 90 degree arc the two half-planes overlap in just those
// 90 degrees, and a point that passes one test alone gets 0.
const char kArcAFS[] = ARC_HEAD ARC_BODY("sa * sb");
// The clamped sum acts as a logical or, and the clamp keeps a point that passes both tests at 1
// instead of 2. For a 270 degree arc only the 90 degree gap fails both. Used for a 90 degree arc,
// this program would light 270 degrees, so the caller has to choose by the sweep.
const char kArcBFS[] = ARC_HEAD ARC_BODY("clamp(sa + sb, 0.0, 1.0)");

#undef ARC_HEAD
#undef ARC_BODY

// ---- CShaderDisc ----

const char kSoftRingVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 a_Position;
varying vec2 v_World;
void main()
{
    gl_Position = u_MVPMatrix * a_Position;
    v_World = a_Position.xy;
}
)";

// u_CircleDims: centre x, y, inner radius (full colour), outer radius (0).
const char kSoftRingFS[] = R"(
uniform vec4 u_InputColor;
uniform vec4 u_CircleDims;
varying vec2 v_World;
void main()
{
    vec4 CD = u_CircleDims;
    float f = clamp((CD.w - length(v_World - CD.xy)) / (CD.w - CD.z), 0.0, 1.0);
    gl_FragColor = u_InputColor * f;
}
)";

// v_Unit is taken before the scaling, so the disc's edge is at length 1 whatever u_Radius is, and
// one unit shape serves all sizes. The shape has to reach at least to the unit circle, or the disc
// is cut off by its geometry.
const char kHardDiscVS[] = R"(
uniform mat4 u_MVPMatrix;
uniform float u_Radius;
attribute vec4 a_Position;
varying vec2 v_Unit;
void main()
{
    gl_Position = u_MVPMatrix * (a_Position * vec4(u_Radius, u_Radius, 1.0, 1.0));
    v_Unit = a_Position.xy;
}
)";

// Keeps fragments up to and including length 1 and discards the rest, without a soft edge. The
// colour is written exactly as given.
const char kHardDiscFS[] = R"(
uniform vec4 u_InputColor;
varying vec2 v_Unit;
void main()
{
    if (length(v_Unit) > 1.0)
        discard;
    gl_FragColor = u_InputColor;
}
)";

// ---- CShaderColor, CShaderRGBA ----

const char kColorVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 a_Position;
attribute vec4 a_Color;
varying vec4 v_Color;
void main()
{
    gl_Position = u_MVPMatrix * a_Position;
    v_Color = a_Color;
}
)";

// Takes only the alpha of input_color; its red, green and blue are ignored in favour of the vertex
// colour. The colour is not scaled by the resulting alpha.
const char kColorAlphaFS[] = R"(
uniform vec4 input_color;
varying vec4 v_Color;
void main()
{
    gl_FragColor = vec4(v_Color.rgb, input_color.a * v_Color.a);
}
)";

// Writes the interpolated vertex colour with no uniform involved, so opacity has to be in the
// vertices already.
const char kColorFS[] = R"(
varying vec4 v_Color;
void main()
{
    gl_FragColor = v_Color;
}
)";

// Same arithmetic as kColorAlphaFS, but the opacity is a single float named AlphaValue instead of
// the alpha of a vec4. The two programs need different uniform calls for the same effect.
const char kRGBAFS[] = R"(
uniform float AlphaValue;
varying vec4 v_Color;
void main()
{
    gl_FragColor = vec4(v_Color.rgb, v_Color.a * AlphaValue);
}
)";

// ---- CShaderFill ----

const char kFillVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 a_Position;
void main()
{
    gl_Position = u_MVPMatrix * a_Position;
}
)";

// The colour is written unchanged, so whether it is already scaled by its alpha is decided by
// whoever sets the uniform.
const char kFillFS[] = R"(
uniform vec4 input_color;
void main()
{
    gl_FragColor = input_color;
}
)";

// The fourth component of the position is a weight, not a coordinate.
const char kFillWeightedVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 a_Position;
varying float v_Weight;
void main()
{
    gl_Position = u_MVPMatrix * vec4(a_Position.xyz, 1.0);
    v_Weight = a_Position.w;
}
)";

// The weight scales all four channels, so a triangle with weights running from 1 to 0 fades out
// smoothly, and a weight of 0.5 writes half of the colour and of its alpha.
const char kFillWeightedFS[] = R"(
uniform vec4 input_color;
varying float v_Weight;
void main()
{
    gl_FragColor = input_color * v_Weight;
}
)";

// Scales x and y by uDXDY and leaves z and w alone, so the matrix's last column still moves the
// quad. kFillRectsVS repeats this very product to land on the same pixels, so a change to the
// arithmetic here has to be made there too.
const char kFillQuadVS[] = R"(
uniform mat4 uMVPMatrix;
uniform vec2 uDXDY;
attribute vec4 aPosition;
void main()
{
    gl_Position = uMVPMatrix * (aPosition * vec4(uDXDY.x, uDXDY.y, 1.0, 1.0));
}
)";

// The unit quad's rectangles in one draw: each vertex carries its corner,
// its rectangle's size, the matrix's last column moved to the rectangle
// and the colour, and goes through the same arithmetic as the unit quad's
// (the last column taken from the vertex), so it lands on the same pixels.
const char kFillRectsVS[] = R"(
uniform mat4 uMVPMatrix;
attribute vec4 aPosition;
attribute vec4 aColor;
attribute vec2 aSize;
attribute vec4 aOrigin;
varying vec4 vColor;
void main()
{
    mat4 m = mat4(uMVPMatrix[0], uMVPMatrix[1], uMVPMatrix[2], aOrigin);
    gl_Position = m * (aPosition * vec4(aSize.x, aSize.y, 1.0, 1.0));
    vColor = aColor;
}
)";

// The colour comes from the vertices in place of a uniform. A rectangle is evenly filled when its
// vertices all carry the same colour; otherwise the colour is interpolated.
const char kFillRectsFS[] = R"(
varying vec4 vColor;
void main()
{
    gl_FragColor = vColor;
}
)";

// The three-dimensional form of the unit quad: corner (1, 0, 1) with uBoxDims (4, 5, 6) goes to
// (4, 0, 6) before the matrix is applied.
const char kFillBoxVS[] = R"(
uniform mat4 uMVPMatrix;
uniform vec3 uBoxDims;
attribute vec4 aPosition;
void main()
{
    gl_Position = uMVPMatrix * (aPosition * vec4(uBoxDims, 1.0));
}
)";

// Used with both kFillQuadVS and kFillBoxVS. The uniform is uColor here, whereas kFillFS calls it
// input_color, so a location has to be looked up by the right name for each program.
const char kUniformColorFS[] = R"(
uniform vec4 uColor;
void main()
{
    gl_FragColor = uColor;
}
)";

// ---- CShaderLight: floor-plan walls lit by one point light ----

// ambient_light_pos: light position and range. Light falls off linearly
// with distance and adds to both the colour and the diffuse term.
const char kLightVS[] = R"(
uniform mat4 u_MVPMatrix;
uniform vec4 input_color;
uniform vec4 ambient_light_pos;
attribute vec4 a_Position;
attribute vec3 a_Normal;
varying vec4 v_Color;
void main()
{
    vec3 toLight = ambient_light_pos.xyz - a_Position.xyz;
    vec3 L = normalize(toLight);
    float n = max(dot(a_Normal, L), 0.0);
    float df = 0.5 - length(toLight) / ambient_light_pos.w;
    v_Color = (input_color + df) * (n + df);
    gl_Position = u_MVPMatrix * a_Position;
}
)";

// The light is worked out per vertex in kLightVS and merely interpolated here. A wall therefore
// shows no brighter spot between its vertices, however near the light is, unless it is divided
// into smaller pieces.
const char kLightFS[] = R"(
varying vec4 v_Color;
void main()
{
    gl_FragColor = v_Color;
}
)";

// ---- CShaderLED: the LED image holds bevel shading (red), base glow
// (green) and each LED's level threshold (blue) ----

const char kLEDVS[] = R"(
uniform mat4 uMVPMatrix;
uniform vec2 uDXDY;
attribute vec4 aPosition;
attribute vec3 aTexCoord;
varying vec2 TexCoordOut;
void main()
{
    gl_Position = uMVPMatrix * (aPosition * vec4(uDXDY.x, uDXDY.y, 1.0, 1.0));
    TexCoordOut = aTexCoord.xy;
}
)";

// An LED is lit where its threshold lies below uTheLevel. The comparison is strict, so level 0
// lights none. With threshold 0.5, glow 0.2 and level 0.6 the factor is 1.2 times the bevel
// shading; at level 0.5 it drops to 0.2 times. The final factor uColor.a dims the colour as well
// as the alpha.
const char kLEDFS[] = R"(
uniform sampler2D s_texture;
uniform vec4 uColor;
uniform float uTheLevel;
varying vec2 TexCoordOut;
void main()
{
    vec4 c = texture2D(s_texture, TexCoordOut);
    float lit = c.b < uTheLevel ? 1.0 : 0.0;
    gl_FragColor = uColor * c.r * (c.g + lit) * uColor.a;
}
)";

// A row of LED bars in one draw: the same image and arithmetic as above,
// with each bar's colour (alpha in a) and level carried by its vertices.
// aPosition is the bar's own x, y and the image coordinate; aOrigin is the
// matrix's last column moved to the bar, so that each vertex lands where
// the matrix moved to the bar would put it, to the bit.
const char kLEDBarsVS[] = R"(
uniform mat4 uMVPMatrix;
attribute vec4 aPosition;
attribute vec4 aOrigin;
attribute vec4 aColor;
attribute float aLevel;
varying vec2 TexCoordOut;
varying vec4 ColorOut;
varying float LevelOut;
void main()
{
    mat4 m = mat4(uMVPMatrix[0], uMVPMatrix[1], uMVPMatrix[2], aOrigin);
    gl_Position = m * vec4(aPosition.xy, 0.0, 1.0);
    TexCoordOut = aPosition.zw;
    ColorOut = aColor;
    LevelOut = aLevel;
}
)";

// Repeats the arithmetic of kLEDFS with varyings in place of uniforms, so the two have to be
// changed together. Colour and level are interpolated, so the vertices of one bar all have to
// carry the same values; otherwise the threshold would shift along the bar.
const char kLEDBarsFS[] = R"(
uniform sampler2D s_texture;
varying vec2 TexCoordOut;
varying vec4 ColorOut;
varying float LevelOut;
void main()
{
    vec4 c = texture2D(s_texture, TexCoordOut);
    float lit = c.b < LevelOut ? 1.0 : 0.0;
    gl_FragColor = ColorOut * c.r * (c.g + lit) * ColorOut.a;
}
)";

// ---- CShaderEffects ----

const char kEffectVS[] = R"(
uniform mat4 u_MVPMatrix;
attribute vec4 Position;
attribute vec2 TexCoordIn;
attribute vec3 InputColor1;
attribute vec3 InputColor2;
varying vec2 TexCoordOut;
varying vec3 InputColor1Out;
varying vec3 InputColor2Out;
void main()
{
    gl_Position = u_MVPMatrix * Position;
    TexCoordOut = TexCoordIn;
    InputColor1Out = InputColor1;
    InputColor2Out = InputColor2;
}
)";

// A fragment of the kind the controller sends with an effect, so the fixed
// vertex shader is checked together with every varying it feeds.
static const char kEffectSampleFS[] = R"(
uniform float time;
varying vec2 TexCoordOut;
varying vec3 InputColor1Out;
varying vec3 InputColor2Out;
void main()
{
    float k = 0.5 + 0.5 * sin(time + TexCoordOut.x);
    gl_FragColor = vec4(mix(InputColor1Out, InputColor2Out, k), 1.0);
}
)";

// Each row holds a name, a vertex text and a fragment text that link together. Several texts
// appear in more than one row, so a renamed varying or a changed type has to fit each partner
// listed here. The YUV rows hold the form with uniforms, not the one made by
// YUVFragmentWithConstants. For effects a sample fragment stands in, since the real one arrives at
// run time.
const Pair kPairs[] = {
    {"texture alpha", kTextureVS, kTextureAlphaFS},
    {"texture opaque", kTextureVS, kTextureOpaqueFS},
    {"texture blend colour", kTextureVS, kTextureBlendColorFS},
    {"texture panel mask", kTexturePanelMaskVS, kTexturePanelMaskFS},
    {"texture vertex alpha", kTexture3VS, kTextureVertexAlphaFS},
    {"texture tint", kTextureVS, kTextureTintFS},
    {"texture rounded", kTextureRoundedVS, kTextureRoundedFS},
    {"texture sub-image", kSubImageVS, kTextureSubImageFS},
    {"text", kTextureVS, kTextFS},
    {"text atlas cell", kTextAtlasVS, kTextFS},
    {"text alpha map", kTexture3VS, kTextAlphaMapFS},
    {"texture colours", kTextureColorsVS, kTextureColorsFS},
    {"texture two colours", kSubImageVS, kTextureTwoColorFS},
    {"colour swap", kTextureVS, kColorSwapFS},
    {"colour saturation", kSubImageVS, kColorSatFS},
    {"add mode", kTextureVS, kAddModeFS},
    {"soft frame", kTextureVS, kSoftFrameFS},
    {"panel", kPanelVS, kPanelFS},
    {"panel rotated", kPanelRotatedVS, kPanelFS},
    {"panel fade", kPanelFadeVS, kPanelFadeFS},
    {"panel fade rotated", kPanelFadeRotatedVS, kPanelFadeFS},
    {"YUV three planes", kTextureVS, kYUVThreePlaneFS},
    {"YUV three planes opaque", kTextureVS, kYUVThreePlaneOpaqueFS},
    {"YUV two planes", kTextureVS, kYUVTwoPlaneFS},
    {"YUV two planes opaque", kTextureVS, kYUVTwoPlaneOpaqueFS},
    {"YUV two planes obscured", kTextureVS, kYUVTwoPlaneObscuredFS},
    {"masked rectangle", kMaskedRectVS, kMaskedRectFS},
    {"outline with inner edge", kOutlineVS, kOutlineInnerFS},
    {"outline", kOutlineVS, kOutlineFS},
    {"hard radius", kOutlineVS, kHardRadiusFS},
    {"plain colour", kOutlineVS, kPlainColorFS},
    {"solid rounded rectangle", kSolidRoundRectVS, kSolidRoundRectFS},
    {"rounded image", kRoundImageVS, kRoundImageFS},
    {"arc up to 180", kArcVS, kArcAFS},
    {"arc beyond 180", kArcVS, kArcBFS},
    {"soft ring", kSoftRingVS, kSoftRingFS},
    {"hard disc", kHardDiscVS, kHardDiscFS},
    {"vertex colour with alpha", kColorVS, kColorAlphaFS},
    {"vertex colour", kColorVS, kColorFS},
    {"RGBA", kColorVS, kRGBAFS},
    {"fill", kFillVS, kFillFS},
    {"fill weighted", kFillWeightedVS, kFillWeightedFS},
    {"fill unit quad", kFillQuadVS, kUniformColorFS},
    {"fill box edges", kFillBoxVS, kUniformColorFS},
    {"fill rectangles", kFillRectsVS, kFillRectsFS},
    {"light", kLightVS, kLightFS},
    {"LED", kLEDVS, kLEDFS},
    {"LED bars", kLEDBarsVS, kLEDBarsFS},
    {"effect", kEffectVS, kEffectSampleFS},
};
// Derived from the array, so a new row is counted without an edit here. It has to stay in the file
// that defines the table, because sizeof needs the array's full size.
const int kPairCount = static_cast<int>(sizeof(kPairs) / sizeof(kPairs[0]));

} // namespace glsl
