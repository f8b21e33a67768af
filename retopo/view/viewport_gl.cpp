// The Retopo view's GL set-up: its five programs (with the isolation variants of their sources), the
// matcap textures, the grid buffer and the timer queries.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <QRadialGradient>

namespace Retopo {

namespace {

const char* surfaceVertex = R"(#version 330 core
layout(location=0) in vec3 position;
layout(location=1) in vec3 normal;
layout(location=2) in vec2 bakeUV;
layout(location=3) in vec3 bakeTangent;
layout(location=4) in float bakeSign;
uniform mat4 mvp;
uniform mat4 view;
uniform mat4 projection;
uniform mat4 symmetryInverse;
uniform float depthLift;
uniform float clipDepthBias;
out vec3 P;
out vec3 N;
out vec3 symmetryPosition;
out vec2 uv;
out vec3 T;
out float tangentSign;
void main(){
    uv = bakeUV;
    T = mat3(view) * bakeTangent;
    tangentSign = bakeSign;
    float s = max(max(abs(normal.x), abs(normal.y)), abs(normal.z));
    vec3 n = s > 0.0 ? normalize(normal / s) : vec3(0.0);
    vec3 p = position;
    if (depthLift > 0.0) p += n * depthLift;
    symmetryPosition = (symmetryInverse * vec4(position, 1.0)).xyz;
    P = (view * vec4(p, 1.0)).xyz;
    N = mat3(view) * n;
    gl_Position = mvp * vec4(p, 1.0);
    gl_Position.z -= clipDepthBias * gl_Position.w;
}
)";

const char* surfaceFragment = R"(#version 330 core
in vec3 P;
in vec3 N;
in vec3 symmetryPosition;
in vec2 uv;
in vec3 T;
in float tangentSign;
uniform sampler2D bakeNormal;
uniform vec4 color;
uniform float selectionFlash;
uniform int mode;
uniform sampler2D matcap;
uniform vec3 symmetryAxes;
uniform float symmetryEpsilon;
uniform float symmetryWidth;
uniform float gridFadeDistance;
uniform bool symmetryOrthographic;
uniform bool rejectLowBack;
uniform bool retopologyPass;
uniform bool smoothReference;
uniform bool hoverOnly;
uniform bool showVertexColor;
uniform sampler2D lowVisibility;
uniform float lowTolerance;
uniform float hoverMeshId;
uniform float hoverTriangleBase;
uniform float hoverTriangleCount;
uniform samplerBuffer cornerColors;
uniform samplerBuffer colorPositions;
uniform usamplerBuffer colorIndices;
out vec4 fragColor;
vec3 vertexPosition(uint v){
    int k = int(v) * 3;
    return vec3(texelFetch(colorPositions, k).rg, texelFetch(colorPositions, k + 1).r);
}
vec3 vertexTint(){
    int k = gl_PrimitiveID * 3;
    vec3 a = vertexPosition(texelFetch(colorIndices, k).r);
    vec3 b = vertexPosition(texelFetch(colorIndices, k + 1).r);
    vec3 c = vertexPosition(texelFetch(colorIndices, k + 2).r);
    vec3 e0 = b - a, e1 = c - a, e2 = isolationWorld - a;
    float scale = max(max(length(e0), length(e1)), max(length(c - b), 1e-30));
    e0 /= scale; e1 /= scale; e2 /= scale;
    float d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1), d20 = dot(e2, e0), d21 = dot(e2, e1);
    float det = d00 * d11 - d01 * d01;
    vec3 w = vec3(1.0, 0.0, 0.0);
    if (det > 1e-20) {
        float v = (d11 * d20 - d01 * d21) / det;
        float u = (d00 * d21 - d01 * d20) / det;
        w = vec3(1.0 - v - u, v, u);
    }
    vec3 linear = max(vec3(0.0), w.x * texelFetch(cornerColors, k).rgb + w.y * texelFetch(cornerColors, k + 1).rgb
                                 + w.z * texelFetch(cornerColors, k + 2).rgb);
    return mix(12.92 * linear, 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), linear));
}
void main(){
vec3 faceNormal = cross(dFdx(P), dFdy(P));
    if (retopologyPass || rejectLowBack || hoverOnly) {
        vec4 low = texelFetch(lowVisibility, ivec2(gl_FragCoord.xy), 0);
        if (retopologyPass && -P.z > low.r + lowTolerance) discard;
        if (rejectLowBack && low.a > 0.5 && -P.z >= low.r - lowTolerance) discard;
        if (hoverOnly) {
            if (abs(low.g - hoverMeshId) > 0.5 || low.b < hoverTriangleBase + 1.0
                || low.b > hoverTriangleBase + hoverTriangleCount) discard;
            if (-P.z > low.r + max(lowTolerance, fwidth(P.z))) discard;
            fragColor = color;
            return;
        }
    }
    if (mode == 7) {
        float best = 1e30;
        bool found = false;
        for (int i = 0; i < 3; ++i) {
            float w = fwidth(symmetryPosition[i]);
            if (symmetryAxes[i] > 0.5 && w > symmetryEpsilon) {
                float d = abs(symmetryPosition[i]) / max(w, symmetryEpsilon);
                if (d < best) { best = d; found = true; }
            }
        }
        if (!found || best > symmetryWidth + 0.5 || !gl_FrontFacing) discard;
        vec3 c = vec3(0.91, 0.52, 0.47);
        float bx = symmetryAxes.x > 0.5 ? abs(symmetryPosition.x) / max(fwidth(symmetryPosition.x), symmetryEpsilon) : 1e30;
        float by = symmetryAxes.y > 0.5 ? abs(symmetryPosition.y) / max(fwidth(symmetryPosition.y), symmetryEpsilon) : 1e30;
        if (by <= best) c = vec3(0.55, 0.79, 0.58);
        if (bx <= best) c = vec3(0.91, 0.52, 0.47);
        if (bx > best && by > best) c = vec3(0.51, 0.68, 0.95);
        fragColor = vec4(c, 1.0 - smoothstep(max(0.0, symmetryWidth - 0.5), symmetryWidth + 0.5, best));
        return;
    }
    if (mode == 6) {
        bool facing = symmetryOrthographic ? N.z > 0.0 : dot(N, -P) > 0.0;
        if (!facing) discard;
        fragColor = color;
        return;
    }
    if (mode == 3) {
        float a = color.a;
        if (gridFadeDistance > 0.0) a *= 1.0 - smoothstep(0.25 * gridFadeDistance, gridFadeDistance, length(P));
        fragColor = vec4(color.rgb, a);
        return;
    }
    vec3 n = (mode == 5 || (smoothReference && dot(N, N) > 1e-12)) ? normalize(N) : normalize(faceNormal);
    if (mode == 5) {
        vec3 t = normalize(T - n * dot(n, T));
        vec4 sampled = texture(bakeNormal, uv);
        if (sampled.a > 0.5) {
            vec3 m = normalize(sampled.rgb * 2.0 - 1.0);
            n = normalize(t * m.x + cross(n, t) * tangentSign * m.y + n * m.z);
        }
    }
    if (!gl_FrontFacing) n = -n;
    float light = 0.25 + 0.65 * max(dot(n, normalize(vec3(-0.4, 0.6, 1.0))), 0.0)
                + 0.15 * max(dot(n, normalize(vec3(0.8, -0.2, 0.5))), 0.0);
    vec3 c = color.rgb * light;
    if (mode == 1 || mode == 2) c = texture(matcap, n.xy * 0.496 + 0.5).rgb;
    if (showVertexColor) c *= vertexTint();
    c = mix(c, c * vec3(0.38, 1.0, 0.66) + vec3(0.04, 0.12, 0.07), selectionFlash);
    fragColor = vec4(c, color.a);
}
)";

const char* overlayVertex = R"(#version 330 core
layout(location=0) in vec3 position;
layout(location=1) in vec3 faceA;
layout(location=2) in vec3 faceB;
layout(location=3) in float adjacent;
layout(location=4) in vec3 offsetNormal;
layout(location=5) in vec3 centerA;
layout(location=6) in vec3 centerB;
layout(location=7) in float selected;
layout(location=8) in vec2 triangleIds;
uniform mat4 mvp;
uniform float depthLift;
uniform float pointSize;
out vec3 worldPosition;
flat out vec3 normalA;
flat out vec3 normalB;
flat out float faceCount;
flat out vec3 liftedCenterA;
flat out vec3 liftedCenterB;
flat out float isSelected;
flat out vec2 faceIds;
void main(){
    vec3 lift = offsetNormal * depthLift;
    worldPosition = position + lift;
    liftedCenterA = centerA + lift;
    liftedCenterB = centerB + lift;
    normalA = faceA;
    normalB = faceB;
    faceCount = adjacent;
    isSelected = selected;
    faceIds = triangleIds;
    gl_Position = mvp * vec4(worldPosition, 1.0);
    gl_PointSize = pointSize;
}
)";

const char* overlayFragment = R"(#version 330 core
in vec3 worldPosition;
flat in vec3 normalA;
flat in vec3 normalB;
flat in float faceCount;
flat in vec3 liftedCenterA;
flat in vec3 liftedCenterB;
flat in float isSelected;
flat in vec2 faceIds;
uniform float meshId;
uniform bool selectionOnly;
uniform bool orthographic;
uniform bool showBackfaces;
uniform bool points;
uniform mat4 mvp;
uniform mat4 view;
uniform mat4 projection;
uniform sampler2D sceneDepth;
uniform float tolerance;
uniform float pointSize;
uniform float pixelRatio;
uniform vec4 color;
out vec4 fragColor;
bool facesCamera(vec3 n, vec3 p){
    vec3 vn = mat3(view) * n;
    vec3 vp = (view * vec4(p, 1.0)).xyz;
    return orthographic ? vn.z > 0.0 : dot(vn, -vp) > 0.0;
}
bool project(vec3 p, out ivec2 pixel, out float depth){
    vec4 c = mvp * vec4(p, 1.0);
    if (c.w <= 0.0) return false;
    vec2 ndc = c.xy / c.w;
    if (any(lessThan(ndc, vec2(-1.0))) || any(greaterThan(ndc, vec2(1.0)))) return false;
    vec2 size = vec2(textureSize(sceneDepth, 0));
    pixel = ivec2(clamp((ndc * 0.5 + 0.5) * size, vec2(0.0), size - 1.0));
    depth = -(view * vec4(p, 1.0)).z;
    return true;
}
bool admitted(vec4 t){
    return showBackfaces || t.a < 0.5;
}
bool ownedBy(vec3 centre, float faceId, out vec4 texel){
    vec3 p = points ? worldPosition : mix(worldPosition, centre, 0.02);
    ivec2 pixel; float depth;
    if (!project(p, pixel, depth)) return false;
    int r = points ? int(ceil(3.0 * pixelRatio)) : 0;
    float radius2 = 9.0 * pixelRatio * pixelRatio;
    for (int y = -r; y <= r; ++y) for (int x = -r; x <= r; ++x) {
        if (points && float(x * x + y * y) > radius2) continue;
        vec4 t = texelFetch(sceneDepth, pixel + ivec2(x, y), 0);
        if (abs(t.g - meshId) < 0.5 && abs(t.b - faceId) < 0.5 && admitted(t)) {
            if (points || depth <= t.r + tolerance) { texel = t; return true; }
            float deepest = t.r;
            for (int j = -1; j <= 1; ++j) for (int i = -1; i <= 1; ++i)
                deepest = max(deepest, texelFetch(sceneDepth, pixel + ivec2(i, j), 0).r);
            if (depth <= deepest + tolerance) { texel = t; return true; }
        }
    }
    return false;
}
void main(){
    if (selectionOnly && isSelected < 0.5) discard;
    if (points && length(gl_PointCoord - vec2(0.5)) > 0.5) discard;
    bool visible = false;
    vec4 texel;
    if (faceCount < 0.5) {
        ivec2 pixel; float depth;
        if (project(worldPosition, pixel, depth)) {
            vec4 t = texelFetch(sceneDepth, pixel, 0);
            visible = (showBackfaces || !(t.a > 0.5 && depth >= t.r - tolerance)) && depth <= t.r + tolerance;
        }
    } else {
        bool a = faceCount > 0.5 && (showBackfaces || facesCamera(normalA, liftedCenterA));
        bool b = faceCount > 1.5 && (showBackfaces || facesCamera(normalB, liftedCenterB));
        visible = (a && ownedBy(liftedCenterA, faceIds.x, texel)) || (b && ownedBy(liftedCenterB, faceIds.y, texel));
    }
    if (!visible) discard;
    if (points && length(gl_PointCoord - vec2(0.5)) * pointSize > pointSize / 2.0 - pixelRatio)
        fragColor = vec4(0.078, 0.129, 0.106, 1.0);
    else
        fragColor = color;
}
)";

const char* lowSurfaceVertex = R"(#version 330 core
layout(location=0) in vec3 position;
layout(location=9) in float connectedVisibility;
uniform mat4 mvp;
uniform mat4 view;
out vec3 eyePosition;
out vec3 isolationWorld;
out float isolationConnectedVisible;
void main(){
    isolationWorld = position;
    isolationConnectedVisible = connectedVisibility;
    eyePosition = (view * vec4(position, 1.0)).xyz;
    gl_Position = mvp * vec4(position, 1.0);
}
)";

const char* lowSurfaceFragment = R"(#version 330 core
in vec3 eyePosition;
uniform sampler2D lowSurface;
uniform mat4 projection;
uniform bool orthographic;
uniform float surfaceOffset;
uniform float depthRange;
uniform float tolerance;
out vec4 fragColor;
void main(){
    vec3 dx = dFdx(eyePosition);
    vec3 dy = dFdy(eyePosition);
    float scale = max(max(length(dx), length(dy)), 1e-30);
    vec3 normal = cross(dx / scale, dy / scale);
    float depth = -eyePosition.z;
    vec4 low = texelFetch(lowSurface, ivec2(gl_FragCoord.xy), 0);
    if (low.g > 0.0) {
        if (depth >= low.r - tolerance) discard;
        vec2 size = vec2(textureSize(lowSurface, 0));
        vec2 ndc = gl_FragCoord.xy / size * 2.0 - 1.0;
        vec2 xy = ndc / vec2(projection[0][0], projection[1][1]);
        vec3 lowPoint = orthographic ? vec3(xy, -low.r) : vec3(xy * low.r, -low.r);
        if (orthographic) lowPoint.xy = eyePosition.xy;
        float n2 = dot(normal, normal);
        float height = dot(lowPoint - eyePosition, normal);
        if (n2 > 0.0 && height * height <= surfaceOffset * surfaceOffset * n2) discard;
    }
    fragColor = vec4(depth, 0.0, 0.0, 0.0);
    gl_FragDepth = clamp(0.5 + depth / (2.0 * depthRange), 0.0, 1.0);
}
)";

const char* depthVertex = R"(#version 330 core
layout(location=0) in vec3 position;
layout(location=1) in vec3 normal;
layout(location=4) in vec3 offsetNormal;
uniform bool orphanPass;
uniform mat4 mvp;
uniform mat4 view;
uniform float depthLift;
out float eyeDepth;
void main(){
    vec3 p = position + (orphanPass ? offsetNormal : normal) * depthLift;
    eyeDepth = -(view * vec4(p, 1.0)).z;
    gl_Position = mvp * vec4(p, 1.0);
}
)";

const char* depthFragment = R"(#version 330 core
in float eyeDepth;
uniform bool orphanPass;
uniform bool orphanPoints;
uniform float depthRange;
uniform float meshId;
uniform float referenceDepthOffset;
out vec4 fragColor;
void main(){
    if (orphanPoints && length(gl_PointCoord - vec2(0.5)) > 0.5) discard;
    float depth = eyeDepth + (meshId == 0.0 ? referenceDepthOffset : 0.0);
    bool meshFace = meshId > 0.0 && !orphanPass;
    fragColor = vec4(depth, meshId, meshFace ? float(gl_PrimitiveID + 1) : 0.0,
                     meshFace && !gl_FrontFacing ? 1.0 : 0.0);
    gl_FragDepth = clamp(0.5 + depth / (2.0 * depthRange), 0.0, 1.0);
}
)";

const char* maskOutlineVertex = R"(#version 330 core
void main(){
    vec2 p = vec2((gl_VertexID * 2) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* maskOutlineFragment = R"(#version 330 core
uniform sampler2D maskTexture;
uniform vec2 texel;
out vec4 fragColor;
void main(){
    vec2 uv = gl_FragCoord.xy * texel;
    float centre = texture(maskTexture, uv).r;
    float best = centre;
    for (int y = -2; y <= 2; ++y) for (int x = -2; x <= 2; ++x)
        if (x * x + y * y <= 5) best = max(best, texture(maskTexture, uv + vec2(x, y) * texel).r);
    float difference = best - centre;
    if (difference < 0.01) discard;
    fragColor = vec4(1.0, 0.76, 0.12, difference);
}
)";

// A procedural matcap standing in when the program's resources carry none: a lit sphere in the
// material's tone.
QImage syntheticMatcap(const QColor& base, const QColor& light)
{
    QImage image(256, 256, QImage::Format_RGBA8888);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const double nx = (x + 0.5) / 128.0 - 1.0;
            const double ny = 1.0 - (y + 0.5) / 128.0;
            const double r2 = nx * nx + ny * ny;
            const double nz = r2 < 1.0 ? std::sqrt(1.0 - r2) : 0.0;
            const double lx = -0.4, ly = 0.6, lz = 1.0;
            const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
            const double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / ll);
            const double rim = std::pow(1.0 - nz, 3.0) * 0.25;
            const double k = 0.22 + 0.7 * diffuse + rim;
            auto channel = [&](double b, double l) {
                return int(std::clamp((b * k + l * std::pow(diffuse, 24.0) * 0.35) * 255.0, 0.0, 255.0));
            };
            image.setPixel(x, y, qRgba(channel(base.redF(), light.redF()), channel(base.greenF(), light.greenF()),
                                       channel(base.blueF(), light.blueF()), 255));
        }
    }
    return image;
}

} // namespace

void Viewport::initializeGL()
{
    gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(context());
    if (!gl || !gl->initializeOpenGLFunctions()) {
        gl = nullptr;
        error = QStringLiteral("OpenGL 3.3 is unavailable on this device. UV remains available.");
        return;
    }
    glReady = true;
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Viewport::releaseGlResources,
            Qt::UniqueConnection);
    renderer = QString::fromLatin1(reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER))) + QStringLiteral(" / ")
               + QString::fromLatin1(reinterpret_cast<const char*>(gl->glGetString(GL_VERSION)));
    programs = std::make_unique<Programs>();

    auto build = [this](std::unique_ptr<QOpenGLShaderProgram>& slot, const QByteArray& vertex,
                        const QByteArray& fragment, bool locations) -> bool {
        auto program = std::make_unique<QOpenGLShaderProgram>();
        const bool ok = program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertex)
                        && program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) && program->link();
        Q_UNUSED(locations);
        if (!ok) {
            error = program->log();
            slot.reset();
            return false;
        }
        slot = std::move(program);
        return true;
    };

    // The surface program: its face normal needs derivatives, which must be taken before any discard.
    QByteArray fragment = isolationFragmentSource(surfaceFragment);
    fragment.replace("void main(){if(!isolationVisible())discard;\nvec3 faceNormal = cross(dFdx(P), dFdy(P));",
                     "void main(){\nvec3 faceNormal = cross(dFdx(P), dFdy(P));if(!isolationVisible())discard;");
    if (!build(programs->surface, isolationVertexSource(surfaceVertex), fragment, true))
        return;
    programs->surface->bind();
    programs->surface->setUniformValue("symmetryInverse", QMatrix4x4());
    programs->surface->setUniformValue("cornerColors", 4);
    programs->surface->setUniformValue("colorPositions", 5);
    programs->surface->setUniformValue("colorIndices", 6);
    programs->surface->setUniformValue("showVertexColor", false);
    programs->surface->release();

    if (!build(programs->overlay, isolationVertexSource(overlayVertex), isolationFragmentSource(overlayFragment), true))
        return;

    // The low-surface program's vertex stage declares its isolation outputs itself; its fragment
    // stage measures the eye depth's derivatives before the isolation discard.
    QByteArray lowFragment = isolationFragmentSource(lowSurfaceFragment);
    lowFragment.replace("void main(){if(!isolationVisible())discard;", "void main(){");
    lowFragment.replace("float depth = -eyePosition.z;", "float depth = -eyePosition.z;if(!isolationVisible())discard;");
    if (!build(programs->lowSurface, lowSurfaceVertex, lowFragment, true)) {
        programs->surface.reset();
        return;
    }
    if (!build(programs->depth, isolationVertexSource(depthVertex), isolationFragmentSource(depthFragment), true))
        return;
    if (!build(programs->maskOutline, maskOutlineVertex, maskOutlineFragment, false))
        return;

    const char* matcapPaths[2] = {":/retopo/basic_grey.png", ":/retopo/clay_studio.png"};
    const QColor tones[2] = {QColor(150, 152, 155), QColor(196, 160, 138)};
    for (int i = 0; i < 2; ++i) {
        QImage image(QString::fromLatin1(matcapPaths[i]));
        if (image.isNull())
            image = syntheticMatcap(tones[i], QColor(255, 250, 240));
        image = image.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);
        gl->glGenTextures(1, &matcapTextures[i]);
        gl->glBindTexture(GL_TEXTURE_2D, matcapTextures[i]);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         image.constBits());
        gl->glGenerateMipmap(GL_TEXTURE_2D);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glGenVertexArrays(1, &gridArray);
    gl->glGenBuffers(1, &gridBuffer);
    gl->glGenQueries(2, timerQueries);
}

QByteArray Viewport::isolationFragmentSource(const QByteArray& source)
{
    static const QByteArray declarations = R"(
in vec3 isolationWorld;
in float isolationConnectedVisible;
uniform int isolationCount;
uniform mat4 isolationMatrices[16];
uniform int isolationHide[16];
uniform sampler2DArray isolationMasks;
bool isolationVisible(){
    if (isolationConnectedVisible < 0.5) return false;
    for (int i = 0; i < isolationCount; ++i) {
        if (isolationHide[i] < 0) continue;
        vec4 c = isolationMatrices[i] * vec4(isolationWorld, 1.0);
        bool inside = false;
        if (c.w > 0.0) {
            vec2 uv = vec2(c.x / c.w * 0.5 + 0.5, 0.5 - c.y / c.w * 0.5);
            if (uv.x >= 0.0 && uv.x < 1.0 && uv.y >= 0.0 && uv.y < 1.0)
                inside = texture(isolationMasks, vec3(uv, float(i))).r > 0.5;
        }
        if (inside == (isolationHide[i] != 0)) return false;
    }
    return true;
}
)";
    QByteArray out = source;
    const int lineEnd = out.indexOf('\n');
    out.insert(lineEnd + 1, declarations);
    out.replace("void main(){", "void main(){if(!isolationVisible())discard;");
    return out;
}

QByteArray Viewport::isolationVertexSource(const QByteArray& source)
{
    QByteArray out = source;
    const int lineEnd = out.indexOf('\n');
    out.insert(lineEnd + 1, QByteArray("out vec3 isolationWorld;\nlayout(location=9) in float connectedVisibility;\n"
                                       "out float isolationConnectedVisible;\n"));
    out.replace("void main(){", "void main(){isolationWorld=position;isolationConnectedVisible=connectedVisibility;");
    return out;
}

void triangleFrame(const Geometry& geometry, std::int64_t triangle, QVector3D& normal, QVector3D& centre)
{
    normal = centre = QVector3D();
    if (triangle < 0 || size_t(triangle) * 3 + 2 >= geometry.indices.size())
        return;
    const QVector3D& p0 = geometry.vertices[geometry.indices[size_t(triangle) * 3]].position;
    const QVector3D& p1 = geometry.vertices[geometry.indices[size_t(triangle) * 3 + 1]].position;
    const QVector3D& p2 = geometry.vertices[geometry.indices[size_t(triangle) * 3 + 2]].position;
    QVector3D n = QVector3D::crossProduct(p1 - p0, p2 - p0);
    const float m = std::max({std::abs(n.x()), std::abs(n.y()), std::abs(n.z())});
    if (m > 0)
        n = (n / m).normalized();
    normal = n;
    centre = (p0 + p1 + p2) / 3.0f;
}

} // namespace Retopo
