/*
 * Drives a tree of widgets as the engine's input source and renderer. Dispatch turns window-system
 * and queued events into pointer, key and text calls, which find their widget by hit testing and
 * bubble up through its parents. Render first walks the tree to hash what would be drawn, compares
 * the records in nodes_ with those of the last picture in shown_, then skips the frame, redraws
 * one box of pixels or draws it whole. Hashing and drawing must visit the same nodes in the same
 * order, because records are matched by index. Input and full redraws both renew activeAt_, which
 * decides when slow paint-only animation may be held back.
 */
#include "engine/ui/ui.hpp"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "log.hpp"

namespace engine::ui {

namespace {

// Names the Ui constructed last; its destructor clears the pointer only if it still names that
// same object.
Ui* current = nullptr;

// Movement beyond this (canvas units) turns a press into a drag.
constexpr float kDragThreshold = 14.0f;

// Rectangles that merely touch do not intersect: x 0 to 10 against x 10 to 15 gives a width of 0
// and false. The size written to out is never negative, even when false is returned.
bool Intersect(const Rect& a, const Rect& b, Rect& out) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  out = {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
  return out.w > 0 && out.h > 0;
}

// Drawing, hashing and hit testing share this test, so what a mask hides cannot be tapped either.
bool Clips(const GameObject& go) {
  if (const auto* m = go.GetComponent<RectMask>(); m && m->enabled()) return true;
  if (const auto* s = go.GetComponent<ScrollRect>(); s && s->enabled()) return true;
  return false;
}

// The tree walks call this before they visit the children, because the children's frames are
// computed from the positions that Apply writes.
void ApplyLayout(GameObject& go) {
  if (auto* layout = go.GetComponent<VerticalLayout>(); layout && layout->enabled()) layout->Apply();
}

// The handler interface is reached by a cast across from Component, so a component that does not
// implement it gives null. Null in gives null out, which lets callers pass an empty handle
// straight through.
PointerHandler* AsHandler(Component* c) { return c ? dynamic_cast<PointerHandler*>(c) : nullptr; }

// The window-system event a wake posts so that the wait for events returns.
std::atomic<Uint32> wakeEventType{0};
// SDL_PushEvent may be called from any thread, and the event type is atomic for the same reason. A
// type of 0 means that none was registered, and the wake then does nothing.
void PostWakeEvent() {
  const Uint32 type = wakeEventType.load();
  if (type == 0 || SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  SDL_Event ev{};
  ev.type = type;
  SDL_PushEvent(&ev);
}

}  // namespace

Ui::Ui(Engine& engine, const GraphicsConfig& config) : engine_(engine) {
  gfx_.Open(config);
  pacesFrames_ = false;
  if (config.target == RenderTarget::Window && config.vsync && !config.software && gfx_.CanDraw()) {
    // Only a renderer that really syncs to the display (it may have fallen
    // back to the software one) lets the loop go without sleeping.
    SDL_RendererInfo info{};
    pacesFrames_ = SDL_GetRendererInfo(gfx_.Sdl(), &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  }
  engine_.SetInput(this);
  engine_.SetRenderer(this);
  current = this;
  if (gfx_.Window()) {
    // SDL hands out event types for the whole process, so one is registered once and reused by
    // later Ui objects. SDL returns the largest Uint32 when none are left; the type then stays 0.
    if (wakeEventType.load() == 0) {
      const Uint32 type = SDL_RegisterEvents(1);
      if (type != Uint32(-1)) wakeEventType.store(type);
    }
    SetWakeHook(&PostWakeEvent);
  }
}

Ui::~Ui() {
  if (gfx_.Window()) SetWakeHook(nullptr);
  // engine_ is a plain reference, so it is touched only while the engine still reports itself as
  // current. The input and renderer slots are cleared only if they still point here, leaving a
  // replacement in place.
  if (Engine::Current() == &engine_) {
    if (engine_.input() == this) engine_.SetInput(nullptr);
    if (engine_.renderer() == this) engine_.SetRenderer(nullptr);
  }
  if (current == this) current = nullptr;
  // Sprites may outlive us in widgets: drop their textures while the renderer lives.
  Sprites().ReleaseTextures();
  gfx_.Close();
}

Ui* Ui::Current() { return current; }

// ---------------------------------------------------------------- order

const std::vector<GameObject*>& Ui::DrawOrder() {
  order_.clear();
  for (GameObject* root : engine_.roots()) {
    if (root && root->GetComponent<RectTransform>()) order_.push_back(root);
  }
  std::stable_sort(order_.begin(), order_.end(), [](GameObject* a, GameObject* b) {
    const auto* ca = a->GetComponent<Canvas>();
    const auto* cb = b->GetComponent<Canvas>();
    return (ca ? ca->sortingOrder : 0) < (cb ? cb->sortingOrder : 0);
  });
  return order_;
}

// ---------------------------------------------------------------- drawing

bool Ui::NodeFrame(GameObject& go, const WidgetFrame& parent, float alpha, WidgetFrame& f, float& a) {
  if (!go.activeSelf() || go.isDestroying()) return false;
  ApplyLayout(go);
  f = ChildFrame(parent, go);
  a = alpha;
  if (const auto* cg = go.GetComponent<CanvasGroup>(); cg && cg->enabled()) a *= std::clamp(cg->alpha, 0.0f, 1.0f);
  if (a <= 0.002f) return false;
  if (const auto* sel = go.GetComponent<Selectable>(); sel && sel->isPressed() && sel->pressedScale != 1.0f) {
    // Squeeze about the centre while pressed.
    const Vec2 c = f.LocalCenter();
    // The squeeze is part of the frame, so the children computed from it shrink along with their
    // parent.
    f.world = f.world * Affine2::Translate(c) * Affine2::Scale({sel->pressedScale, sel->pressedScale}) *
              Affine2::Translate({-c.x, -c.y});
  }
  return true;
}

void Ui::DrawTree(GameObject& go, const WidgetFrame& parent, float alpha, DrawContext& ctx) {
  WidgetFrame f;
  float a = 0;
  if (!NodeFrame(go, parent, alpha, f, a)) return;
  // The walk matches HashTree's, so the node's record is the next one.
  Node* node = nullptr;
  if (recording_ && drawIndex_ < nodes_.size()) node = &nodes_[drawIndex_];
  // The index advances even when nothing is recorded, since Render compares the final count with
  // the number of hashed nodes.
  ++drawIndex_;
  const bool clips = Clips(go);
  std::optional<Rect> savedClip = clip_;
  if (clips) {
    Rect r = f.CanvasBounds();
    Rect merged = r;
    // Masks that do not meet leave an empty clip rather than none. A further mask inside fails to
    // intersect it as well, so the clip stays empty all the way down.
    if (clip_ && !Intersect(*clip_, r, merged)) merged = {r.x, r.y, 0, 0};
    clip_ = merged;
    gfx_.SetClip(&merged);
  }
  if (auto* g = go.GetComponent<Graphic>(); g && g->enabled()) {
    // In a partial frame an unchanged graphic away from the box stays as it is.
    const std::size_t i = drawIndex_ - 1;
    // Skipping needs equal hashes and an old pixel box clear of the area being repainted. An
    // unchanged graphic that overlaps the box has to be drawn again, because its pixels there are
    // repainted too.
    const bool skip = node && partialDraw_ && i < shown_.size() && shown_[i].paint == node->paint &&
                      shown_[i].shape == node->shape && !shown_[i].drawn.Intersects(partialBox_);
    if (skip) {
      // The old box is carried over because this record becomes the shown one after the frame, and
      // a later partial frame will ask what the graphic covered.
      node->drawn = shown_[i].drawn;
    } else {
      gfx_.ResetTouched();
      g->Draw(ctx, f, a);
      if (node) node->drawn = gfx_.touched();
    }
  }
  for (std::size_t i = 0; i < go.childCount(); ++i) {
    if (GameObject* child = go.GetChild(i)) DrawTree(*child, f, a, ctx);
  }
  if (clips) {
    // The clip goes back to what the parent had, so siblings visited later are not cut by this
    // node's mask.
    clip_ = savedClip;
    gfx_.SetClip(clip_ ? &*clip_ : nullptr);
  }
}

// Follows DrawTree step by step, noting what each step would draw with.
void Ui::HashTree(GameObject& go, const WidgetFrame& parent, float alpha, double realTime, bool& known) {
  WidgetFrame f;
  float a = 0;
  if (!NodeFrame(go, parent, alpha, f, a)) return;
  VisualHash shape, paint;
  shape.Add(go.instanceId());
  shape.Bytes(&f.world, sizeof f.world);
  shape.Add(f.size);
  shape.Add(f.pivot);
  shape.Add(Clips(go));
  shape.Add(std::uint64_t(go.childCount()));
  paint.Add(a);
  Graphic* g = go.GetComponent<Graphic>();
  if (g && !g->enabled()) g = nullptr;
  if (g) shape.Add(static_cast<const void*>(g));
  // The value is taken before the graphic adds its own state, so a new sprite or corner radius
  // alters the shape but leaves the place as it was.
  const std::uint64_t place = shape.value();
  if (g) {
    // A graphic that cannot describe its look makes the whole frame unknown, and Render then draws
    // without comparing.
    if (!g->AddVisualState(shape, realTime)) known = false;
    paint.Add(g->color);
    paint.Add(g->stateTint);
  }
  // The index is kept instead of a reference, because the recursion appends to nodes_ and may move
  // its storage.
  const std::size_t index = nodes_.size();
  nodes_.push_back({go.instanceId(), place, shape.value(), paint.value(), g, f, a, {}});
  for (std::size_t i = 0; i < go.childCount(); ++i) {
    if (GameObject* child = go.GetChild(i)) HashTree(*child, f, a, realTime, known);
  }
  // Where the subtree ends, so that a moved subtree reads differently.
  for (std::uint64_t* v : {&nodes_[index].place, &nodes_[index].shape}) {
    VisualHash close;
    close.Add(*v);
    close.Add(std::uint64_t(nodes_.size() - index));
    *v = close.value();
  }
}

// Fills nodes_ and globals_ for the coming frame and returns false if some graphic could not be
// hashed. The globals cover what affects the whole picture, such as the pixel size and the clear
// colours, so a change there rules out a partial redraw.
bool Ui::VisualState(double realTime, std::uint64_t& out) {
  nodes_.clear();
  bool known = true;
  VisualHash globals;
  globals.Add(gfx_.generation());
  globals.Add(gfx_.PixelWidth());
  globals.Add(gfx_.PixelHeight());
  globals.Add(clearColor);
  globals.Add(letterboxColor);
  globals_ = globals.value();
  const WidgetFrame canvas = CanvasFrame();
  for (GameObject* root : DrawOrder()) HashTree(*root, canvas, 1.0f, realTime, known);
  VisualHash all;
  all.Add(globals_);
  for (const Node& n : nodes_) {
    all.Add(n.shape);
    all.Add(n.paint);
  }
  out = all.value();
  return known;
}

// True when the frame holds the same objects in the same places as the one
// shown (colours, alpha and what each graphic shows aside).
bool Ui::InPlace() const {
  // The sizes are compared before the loop because shown_ is read with the same index. PartialBox
  // relies on this check having passed.
  if (globals_ != shownGlobals_ || nodes_.size() != shown_.size()) return false;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].id != shown_[i].id || nodes_[i].place != shown_[i].place) return false;
  }
  return true;
}

// Call this only after InPlace has returned true. The result joins the old and new extents of the
// changed graphics, clamped to the target, and may be empty when they draw nothing.
PixelBox Ui::PartialBox(DrawContext& ctx) {
  PixelBox box;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& now = nodes_[i];
    const Node& was = shown_[i];
    if ((now.paint == was.paint && now.shape == was.shape) || !now.graphic) continue;
    // What it covered, and what it covers now (measured, not drawn).
    box.Unite(was.drawn);
    // In measuring mode Draw runs its usual code, so the box follows whatever the graphic would
    // really paint, shadow and outline included.
    gfx_.SetMeasuring(true);
    gfx_.ResetTouched();
    now.graphic->Draw(ctx, now.frame, now.alpha);
    gfx_.SetMeasuring(false);
    box.Unite(gfx_.touched());
  }
  box.x0 = std::max(box.x0, 0);
  box.y0 = std::max(box.y0, 0);
  box.x1 = std::min(box.x1, gfx_.PixelWidth());
  box.y1 = std::min(box.y1, gfx_.PixelHeight());
  return box;
}

void Ui::DrawFrame(Engine& engine) { DrawFrame(engine.realtimeSinceStartup()); }

// Draws the whole tree but does not end the frame, so the caller may still read the pixels.
// Records are written only while recording_ is set, which Render does and SaveScreenshot does not.
void Ui::DrawFrame(double realTime) {
  gfx_.BeginFrame(clearColor, letterboxColor);
  DrawContext ctx{gfx_, Fonts(), Sprites(), realTime};
  clip_.reset();
  drawIndex_ = 0;
  const WidgetFrame canvas = CanvasFrame();
  for (GameObject* root : DrawOrder()) DrawTree(*root, canvas, 1.0f, ctx);
  gfx_.SetClip(nullptr);
}

// A frame ends in one of three ways: skipped because the picture still stands, redrawn inside one
// box, or drawn whole. A skipped frame leaves shown_ alone, so later frames are compared with the
// last picture drawn and not with the last one hashed.
void Ui::Render(Engine& engine) {
  if (!gfx_.CanDraw()) {
    // Nothing is drawn, but lists are placed as if they were.
    LayoutNow();
    if (!screenshotPath_.empty() && !screenshotDone_ && engine.frameCount() >= screenshotFrame_) {
      detail::LogError("Screenshot needs a drawing target; none is open");
      screenshotDone_ = true;
      if (screenshotQuit_) engine.Quit();
    }
    return;
  }
  const bool shot = !screenshotPath_.empty() && !screenshotDone_ && engine.frameCount() >= screenshotFrame_;
  const double now = engine.realtimeSinceStartup();
  std::uint64_t state = 0;
  const bool known = VisualState(now, state);
  // Any of these forces a full draw without comparison. A screenshot is among them so that the
  // target holds a complete picture when it is saved.
  const bool mustDraw = redrawEveryFrame || invalid_ || shot || !known;

  DrawContext ctx{gfx_, Fonts(), Sprites(), now};
  PixelBox box;
  bool part = false;
  bool inPlace = false;
  settled_ = false;
  if (!mustDraw) {
    // Everything in the same place with the same look?
    const bool samePlaces = InPlace();
    bool same = samePlaces;
    for (std::size_t i = 0; same && i < nodes_.size(); ++i)
      same = nodes_[i].paint == shown_[i].paint && nodes_[i].shape == shown_[i].shape;
    inPlace = samePlaces && !same;
    // While quiet, a pulse or fade waits while its last picture is younger
    // than its rate allows (a quarter frame early still counts as due).
    const bool wait =
        inPlace && paintOnlyRate > 0 && quiet() && now - shownAt_ < 1.0 / paintOnlyRate - 0.004;
    if (same || wait) {
      // The picture on screen is still right, or may stay a little longer:
      // no drawing, no present.
      ++skipped_;
      lastPresented_ = false;
      // A held-back frame is not settled: its change is still waiting to be shown.
      settled_ = same;
      return;
    }
    // If the target cannot be redrawn in part, the frame is drawn whole, yet inPlace stays true so
    // that a mere pulse does not count as activity.
    if (inPlace && gfx_.CanRedrawPart()) {
      part = true;
      box = PartialBox(ctx);
    }
  }
  shownAt_ = now;

  // Cleared before drawing, so that an Invalidate made during the walk still holds for the next
  // frame.
  invalid_ = false;
  recording_ = true;
  if (part && box.empty()) {
    // Only things that draw nothing changed; copy their (empty) records.
    for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i].drawn = shown_[i].drawn;
    // No walk takes place here, so the index is set by hand to pass the count check below.
    drawIndex_ = nodes_.size();
  } else if (part) {
    partialDraw_ = true;
    partialBox_ = box;
    gfx_.BeginPartialFrame(box, clearColor, letterboxColor);
    clip_.reset();
    drawIndex_ = 0;
    const WidgetFrame canvas = CanvasFrame();
    for (GameObject* root : DrawOrder()) DrawTree(*root, canvas, 1.0f, ctx);
    gfx_.EndPartialFrame(box);
    partialDraw_ = false;
  } else {
    DrawFrame(now);
    // Motion goes on for a while: the next frames are not held back.
    if (!inPlace) activeAt_ = now;
  }
  recording_ = false;
  // A walk that did not meet the same objects leaves records that cannot be trusted.
  if (drawIndex_ != nodes_.size()) invalid_ = true;
  // The new records become the shown ones even when nothing was drawn, otherwise the same
  // invisible change would be found again in the next frame.
  shown_.swap(nodes_);
  shownGlobals_ = globals_;

  // The picture is saved before EndFrame, since the contents of an SDL back buffer are undefined
  // once it has been presented.
  if (shot) {
    screenshotDone_ = true;
    if (gfx_.SavePng(screenshotPath_)) detail::LogInfo("Screenshot written to " + screenshotPath_);
    if (screenshotQuit_) engine.Quit();
  }
  if (part && box.empty()) {
    ++skipped_;
    lastPresented_ = false;
    return;
  }
  if (!part) gfx_.EndFrame();
  lastPresented_ = true;
  if (part) ++partial_;
  ++presented_;
  // The callback comes last, when the counters and records already describe this frame.
  if (onPresented) onPresented(presented_);
}

// Half a second must pass without input or a full redraw. Paint-only changes do not renew
// activeAt_, so a lone pulse can become quiet while it runs.
bool Ui::quiet() const {
  constexpr double kQuietAfter = 0.5;
  return engine_.realtimeSinceStartup() - activeAt_ > kQuietAfter;
}

void Ui::WaitForInput(std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  if (!gfx_.Window()) {
    InputSource::WaitForInput(deadline);
    return;
  }
  // A wake after this check posts an event, which ends the wait below.
  if (WakePending()) return;
  for (;;) {
    const auto left = deadline - clock::now();
    if (left <= clock::duration::zero()) return;
    // Rounding up matters for the last fraction: 0.3 ms would otherwise become a timeout of 0, and
    // the loop would spin until the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // With no event given, a waiting event stays queued for the next frame.
    if (SDL_WaitEventTimeout(nullptr, int(ms)) == 1) return;
  }
}

// Arms a picture for the first rendered frame whose count has reached the given one. A second
// request replaces the first, even one already written.
void Ui::RequestScreenshot(std::string path, uint64_t frame, bool quitAfter) {
  screenshotPath_ = std::move(path);
  screenshotFrame_ = frame;
  screenshotQuit_ = quitAfter;
  screenshotDone_ = false;
}

bool Ui::SaveScreenshot(const std::string& path) {
  if (!gfx_.CanDraw()) {
    detail::LogError("Screenshot needs a drawing target; none is open");
    return false;
  }
  DrawFrame(engine_);
  invalid_ = true;  // the target no longer holds the frame last shown
  return gfx_.SavePng(path);
}

// ---------------------------------------------------------------- hit testing

bool Ui::Bleeds(const Graphic& g, const WidgetFrame& f, Vec2 p) const {
  // A square layer that spans the canvas is drawn on into the letter-box
  // bars (a dialog's dimming); it takes the taps there as well.
  const auto* img = dynamic_cast<const Image*>(&g);
  if (!img || img->cornerRadius > 0.0f || img->hasSprite() || !f.world.AxisAligned()) return false;
  return gfx_.BleedToWindow(f.CanvasBounds()).Contains(p);
}

// Hit testing uses the frame without the pressed squeeze, so a button keeps its full touch area
// while held. Alpha is not looked at: a faded or fully transparent graphic still takes taps unless
// its group stops blocking them.
void Ui::HitTree(GameObject& go, const WidgetFrame& parent, Vec2 p, Hit& hit) {
  if (!go.activeSelf() || go.isDestroying()) return;
  ApplyLayout(go);
  const WidgetFrame f = ChildFrame(parent, go);
  if (const auto* cg = go.GetComponent<CanvasGroup>(); cg && cg->enabled() && !cg->blocksRaycasts) return;
  const bool inside = f.Contains(p);
  // Only a clipping node cuts off its subtree. Children that stick out of an ordinary parent can
  // still be hit.
  if (Clips(go) && !inside) return;
  if (const auto* g = go.GetComponent<Graphic>(); g && g->enabled() && g->raycastTarget && (inside || Bleeds(*g, f, p)))
    hit.object = &go;
  for (std::size_t i = 0; i < go.childCount(); ++i) {
    if (GameObject* child = go.GetChild(i)) HitTree(*child, f, p, hit);
  }
}

GameObject* Ui::HitTest(Vec2 p) {
  Hit hit;
  const WidgetFrame canvas = CanvasFrame();
  // Later roots and later children draw on top, so the last hit wins.
  for (GameObject* root : DrawOrder()) HitTree(*root, canvas, p, hit);
  return hit.object;
}

// Lays out parents before their children, without the alpha test that the drawing walk makes.
void Ui::LayoutTree(GameObject& go) {
  if (!go.activeSelf() || go.isDestroying()) return;
  ApplyLayout(go);
  for (std::size_t i = 0; i < go.childCount(); ++i) {
    if (GameObject* child = go.GetChild(i)) LayoutTree(*child);
  }
}

void Ui::LayoutNow() {
  for (GameObject* root : DrawOrder()) LayoutTree(*root);
}

// Finds the nearest enabled handler at or above the object, whether or not it accepts a press now.
// A control that refuses presses therefore shields the handlers above it instead of passing the
// tap on.
Component* Ui::PressHandlerAt(GameObject* from) {
  for (GameObject* g = from; g; g = g->parent()) {
    for (Component* c : g->components()) {
      if (c->enabled() && AsHandler(c)) return c;
    }
  }
  return nullptr;
}

// Searched separately from the press handler, so a button inside a list can take the press while
// the list takes the drag.
Component* Ui::DragHandlerAt(GameObject* from) {
  for (GameObject* g = from; g; g = g->parent()) {
    for (Component* c : g->components()) {
      if (PointerHandler* h = AsHandler(c); h && c->enabled() && h->HandlesDrag()) return c;
    }
  }
  return nullptr;
}

GameObject* Ui::PressHandlerOwner(GameObject* go) {
  Component* c = PressHandlerAt(go);
  return c ? &c->gameObject() : nullptr;
}

GameObject* Ui::TapTarget(Vec2 p) {
  Component* c = PressHandlerAt(HitTest(p));
  PointerHandler* h = AsHandler(c);
  return (h && h->AcceptsPress()) ? &c->gameObject() : nullptr;
}

// ---------------------------------------------------------------- pointer

void Ui::PointerDown(Vec2 p) {
  down_ = true;
  dragging_ = false;
  pressPos_ = lastPos_ = p;
  press_.reset();
  GameObject* hit = HitTest(p);
  Component* handler = PressHandlerAt(hit);
  drag_ = DragHandlerAt(hit);
  // A press anywhere but on the focused field ends its editing.
  if (InputField* f = focused_.get(); f && handler != f) SetFocus(nullptr);
  PointerHandler* h = AsHandler(handler);
  if (h && h->AcceptsPress()) {
    press_ = handler;
    h->OnPointerDown({p, p, {}, 0.0f});
  }
}

void Ui::PointerMove(Vec2 p) {
  const Vec2 delta = p - lastPos_;
  // The position is kept even with no button down, because wheel events are aimed at it.
  lastPos_ = p;
  if (!down_) return;
  const PointerEvent e{p, pressPos_, delta, 0.0f};
  if (!dragging_) {
    const Vec2 d = p - pressPos_;
    // The distance is measured from the press: a move of (9, 9) is 12.7 and still a tap, (10, 10)
    // is 14.1 and starts a drag. Without a drag handler the gesture stays a press however far it
    // goes.
    if (std::sqrt(d.x * d.x + d.y * d.y) < kDragThreshold || !drag_) return;
    dragging_ = true;
    if (press_.get() != drag_.get()) {
      // The list scrolls; the row under the finger is not tapped.
      if (PointerHandler* h = AsHandler(press_.get())) h->OnPointerUp(e, false);
      press_.reset();
    }
    if (PointerHandler* dh = AsHandler(drag_.get())) dh->OnBeginDrag(e);
  }
  // The event that starts a drag is delivered here too, carrying just the latest step and not the
  // distance covered before the threshold.
  if (PointerHandler* dh = AsHandler(drag_.get())) dh->OnDrag(e);
}

void Ui::PointerUp(Vec2 p) {
  if (!down_) return;
  // The final position goes through the move first, so a release far from the press can still
  // begin a drag and cancel the tap.
  PointerMove(p);
  const PointerEvent e{p, pressPos_, {}, 0.0f};
  Component* pressed = press_.get();
  if (PointerHandler* h = AsHandler(pressed)) {
    // The release counts as a click only if the handler now under the pointer is the pressed one.
    const bool inside = PressHandlerAt(HitTest(p)) == pressed;
    h->OnPointerUp(e, inside);
    if (inside) {
      // The clicked object and its id are noted before OnPointerClick, since the click may change
      // or remove that object.
      lastClicked_ = &pressed->gameObject();
      lastClickedId_ = pressed->gameObject().instanceId();
      ++clickCount_;
      h->OnPointerClick(e);
    }
  }
  if (dragging_) {
    if (PointerHandler* dh = AsHandler(drag_.get())) dh->OnEndDrag(e);
  }
  down_ = dragging_ = false;
  press_.reset();
  drag_.reset();
}

// The nearest handler that scrolls takes the wheel and the search stops there, even if it is
// already at its end.
void Ui::Scroll(Vec2 p, float steps) {
  for (GameObject* g = HitTest(p); g; g = g->parent()) {
    for (Component* c : g->components()) {
      if (PointerHandler* h = AsHandler(c); h && c->enabled() && h->HandlesScroll()) {
        h->OnScroll({p, p, {}, steps});
        return;
      }
    }
  }
}

// ---------------------------------------------------------------- keyboard

void Ui::SetFocus(InputField* field) {
  InputField* old = focused_.get();
  if (old == field) return;
  focused_ = field;
  if (gfx_.Window()) {
    if (field) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }
  if (old) {
    old->Refresh();
    old->onEndEdit.Raise(old->text());
  }
  if (field) field->Refresh();
}

void Ui::TextInput(std::string_view utf8) {
  if (InputField* f = focused_.get()) f->InsertText(utf8);
}

// A callback that returns true has dealt with the request, and the engine keeps running.
void Ui::RequestClose(Engine& engine) {
  if (onCloseRequest && onCloseRequest()) return;
  engine.Quit();
}

// Without a focused field, Return and Escape go to onKey while Backspace and Paste are dropped. A
// focused field keeps the keys to itself.
void Ui::KeyPress(Key key) {
  InputField* f = focused_.get();
  if (!f) {
    if (key == Key::Return || key == Key::Escape) onKey.Raise(key);
    return;
  }
  switch (key) {
    case Key::Backspace: f->Backspace(); break;
    case Key::Return: f->Submit(); break;
    case Key::Paste: f->Paste(); break;
    case Key::Escape: f->DeactivateInputField(); break;
  }
}

// ---------------------------------------------------------------- dispatch

void Ui::QueuePointerDown(Vec2 p) { queue_.push_back({Queued::Kind::Down, p, 0, {}, Key::Return}); }
void Ui::QueuePointerMove(Vec2 p) { queue_.push_back({Queued::Kind::Move, p, 0, {}, Key::Return}); }
void Ui::QueuePointerUp(Vec2 p) { queue_.push_back({Queued::Kind::Up, p, 0, {}, Key::Return}); }
void Ui::QueueScroll(Vec2 p, float steps) { queue_.push_back({Queued::Kind::Scroll, p, steps, {}, Key::Return}); }
void Ui::QueueText(std::string utf8) { queue_.push_back({Queued::Kind::Text, {}, 0, std::move(utf8), Key::Return}); }
void Ui::QueueKey(Key key) { queue_.push_back({Queued::Kind::Key, {}, 0, {}, key}); }

void Ui::PollSdl(Engine& engine) {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    // Skipped before activeAt_ is renewed, so background wakes do not count as activity and cannot
    // end a quiet spell.
    if (ev.type == wakeEventType.load()) continue;  // only ended the wait
    activeAt_ = engine.realtimeSinceStartup();
    switch (ev.type) {
      case SDL_QUIT: RequestClose(engine); break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || ev.window.event == SDL_WINDOWEVENT_RESIZED) {
          // SDL can report one resize with both event kinds. Comparing the pixel size around
          // UpdateViewport keeps onResize from firing when nothing changed.
          const int w = gfx_.PixelWidth(), h = gfx_.PixelHeight();
          gfx_.UpdateViewport();
          if (gfx_.PixelWidth() != w || gfx_.PixelHeight() != h) onResize.Raise();
        }
        // The window system may have lost what was shown (uncovered, restored, resized).
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_MAXIMIZED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
          case SDL_WINDOWEVENT_DISPLAY_CHANGED: Invalidate(); break;
          default: break;
        }
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET: Invalidate(); break;
      case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button == SDL_BUTTON_LEFT) PointerDown(gfx_.WindowToCanvas(ev.button.x, ev.button.y));
        break;
      case SDL_MOUSEMOTION: PointerMove(gfx_.WindowToCanvas(ev.motion.x, ev.motion.y)); break;
      case SDL_MOUSEBUTTONUP:
        if (ev.button.button == SDL_BUTTON_LEFT) PointerUp(gfx_.WindowToCanvas(ev.button.x, ev.button.y));
        break;
      case SDL_MOUSEWHEEL: Scroll(lastPos_, ev.wheel.preciseY); break;
      case SDL_TEXTINPUT: TextInput(ev.text.text); break;
      case SDL_KEYDOWN: {
        const SDL_Keycode k = ev.key.keysym.sym;
        // KMOD_GUI is the Command key on macOS, so paste works with either modifier.
        const bool ctrl = (ev.key.keysym.mod & (KMOD_CTRL | KMOD_GUI)) != 0;
        if (k == SDLK_BACKSPACE) KeyPress(Key::Backspace);
        else if (k == SDLK_RETURN || k == SDLK_KP_ENTER) KeyPress(Key::Return);
        else if (k == SDLK_ESCAPE) KeyPress(Key::Escape);
        else if ((k == SDLK_v && ctrl) || (k == SDLK_INSERT && (ev.key.keysym.mod & KMOD_SHIFT))) KeyPress(Key::Paste);
        break;
      }
      default: break;
    }
  }
}

void Ui::Resize(int width, int height) {
  if (!gfx_.Resize(width, height)) return;
  Invalidate();
  onResize.Raise();
}

void Ui::Dispatch(Engine& engine) {
  if (gfx_.Window()) PollSdl(engine);
  if (!queue_.empty()) activeAt_ = engine.realtimeSinceStartup();
  // Events queued by tests; handlers may queue more, which wait for the next frame.
  std::size_t n = queue_.size();
  while (n-- > 0 && !queue_.empty()) {
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    switch (q.kind) {
      case Queued::Kind::Down: PointerDown(q.p); break;
      case Queued::Kind::Move: PointerMove(q.p); break;
      case Queued::Kind::Up: PointerUp(q.p); break;
      case Queued::Kind::Scroll: Scroll(q.p, q.steps); break;
      case Queued::Kind::Text: TextInput(q.text); break;
      case Queued::Kind::Key: KeyPress(q.key); break;
    }
  }
}

}  // namespace engine::ui
