#pragma once

// A Retopo view with a known scene: a sphere High of radius 1 at the origin and a Low quad grid laid
// on its +Z cap, linked to it; the camera looks at the cap from +Z with Y up.

#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QImage>

#include <memory>
#include <vector>

namespace ViewportFixture {

std::shared_ptr<Retopo::Geometry> sphere(float radius, int rings, int segments);
Retopo::Object sphereReference();
// n x n quads over [-half, half]^2 lifted onto the sphere (plus `above`).
Retopo::Object capTarget(int n, float half, float above);

// A view of 400 x 300 that is never shown on screen.
std::unique_ptr<Retopo::Viewport> makeView(int width = 400, int height = 300);
// The standard camera: Y up, eye on +Z at `distance`, looking at the origin.
void lookFromFront(Retopo::Viewport& view, float distance = 3.0f);
// Paints until the display is prepared and returns the last frame.
QImage render(Retopo::Viewport& view);
// The widget position where a world point appears.
QPointF project(const Retopo::Viewport& view, const QVector3D& point);

} // namespace ViewportFixture
