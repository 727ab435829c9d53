#include "library/ZelGraphicsWindowDrag.h"

#include "node/zel.mouse/ZelMouse.h"
#include "platform/heap/ZelHeap.h"
#include "type/list/ZelList_ZelUrl.h"

const char *ZelGraphicsWindowDrag__moduleDetails =
    "{\n"
    "  \"title\" : \"ZelGraphicsWindowDrag\",\n"
    "  \"dependencies\" : [ \"ZelDragEvent\", \"ZelList_ZelUrl\", \"ZelMouse\" ]\n"
    "}";

class ZelGraphicsWindow::DragDestination final : public ZelDraggingDestination {
 public:
  explicit DragDestination(ZelGraphicsWindow *w) : w_(w) {}
  int draggingEntered(const ZelDraggingInfo &sender) override { return w_->draggingEntered(sender); }
  int draggingUpdated(const ZelDraggingInfo &sender) override { return w_->draggingUpdated(sender); }
  bool performDragOperation(const ZelDraggingInfo &sender) override { return w_->performDragOperation(sender); }
  void draggingExited(const ZelDraggingInfo &sender) override { w_->draggingExited(sender); }

 private:
  ZelGraphicsWindow *w_;
};

namespace {

void fire(ZelGraphicsWindow::DragTriggerSet *set, ZelDragEvent event) {
  // Held across the calls: one trigger's release cannot free the list under the next, and a list that no
  // trigger keeps does not outlive the fire.
  ZelDragEvent_retain(event);
  set->fire(event);
  ZelDragEvent_release(event);
}

}  // namespace

void ZelGraphicsWindow::initDrag() {
  dragEntered = new DragTriggerSet;
  dragMovedTo = new DragTriggerSet;
  dragCompleted = new DragTriggerSet;
  dragExited = new DragTriggerSet;
}

void ZelGraphicsWindow::registerForDraggedFileNames() {
  if (!window_ || dragTarget_) return;
  dragDestination_ = new DragDestination(this);
  dragTarget_ = new ZelXdndTarget(window_->display(), window_->xid(), dragDestination_);
}

void ZelGraphicsWindow::finiDrag() {
  delete dragTarget_;
  delete dragDestination_;
  dragTarget_ = nullptr;
  dragDestination_ = nullptr;
  for (DragTriggerSet **set : {&dragEntered, &dragMovedTo, &dragCompleted, &dragExited}) {
    delete *set;
    *set = nullptr;
  }
}

// A NULL function is not added: firing would call it.
void ZelGraphicsWindow::addDragEnteredCallback(ZelDragTrigger entered, ZelDragTrigger movedTo,
                                               ZelDragTrigger completed, ZelDragTrigger exited) {
  if (!dragEntered) return;
  if (entered) dragEntered->addTrigger(entered);
  if (movedTo) dragMovedTo->addTrigger(movedTo);
  if (completed) dragCompleted->addTrigger(completed);
  if (exited) dragExited->addTrigger(exited);
}

void ZelGraphicsWindow::removeDragEnteredCallback(ZelDragTrigger entered, ZelDragTrigger movedTo,
                                                  ZelDragTrigger completed, ZelDragTrigger exited) {
  if (!dragEntered) return;
  if (entered) dragEntered->removeTrigger(entered);
  if (movedTo) dragMovedTo->removeTrigger(movedTo);
  if (completed) dragCompleted->removeTrigger(completed);
  if (exited) dragExited->removeTrigger(exited);
}

void ZelGraphicsWindow::addDragCallbacks(ZelDragTrigger entered, ZelDragTrigger movedTo, ZelDragTrigger completed,
                                         ZelDragTrigger exited) {
  addDragEnteredCallback(entered, movedTo, completed, exited);
}

void ZelGraphicsWindow::removeDragCallbacks(ZelDragTrigger entered, ZelDragTrigger movedTo,
                                            ZelDragTrigger completed, ZelDragTrigger exited) {
  removeDragEnteredCallback(entered, movedTo, completed, exited);
}

bool ZelGraphicsWindow::makeDragEvent(ZelDragEvent *event, const ZelDraggingInfo &sender) {
  // The add operation fills the four sets together, so the entered set speaks for all of them.
  if (!event || !dragEntered || dragEntered->size() == 0) return false;
  if (!sender.hasFileNames()) return false;
  double x = sender.locationX(), y = sender.locationY();
  ZelList_ZelUrl urls = ZelListCreate_ZelUrl();
  for (const std::string &path : sender.fileNames()) {
    ZelText text = ZelText_make(path.c_str());
    ZelRetain(text);
    ZelListAppendValue_ZelUrl(urls, ZelUrl_normalize(text, 0));
    ZelRelease(text);
  }
  ZelPoint2d position =
      ZelMouse_convertWindowToZelCoordinates(ZelWindowReference_make(static_cast<ZelWindowObject *>(this)), nullptr, x, y);
  *event = ZelDragEvent_make(position, urls);
  return true;
}

int ZelGraphicsWindow::draggingEntered(const ZelDraggingInfo &sender) {
  ZelDragEvent event;
  if (!makeDragEvent(&event, sender)) return ZelDragOperationNone;
  fire(dragEntered, event);
  return ZelDragOperationGeneric;
}

int ZelGraphicsWindow::draggingUpdated(const ZelDraggingInfo &sender) {
  ZelDragEvent event;
  if (!makeDragEvent(&event, sender)) return ZelDragOperationNone;
  fire(dragMovedTo, event);
  return ZelDragOperationGeneric;
}

bool ZelGraphicsWindow::performDragOperation(const ZelDraggingInfo &sender) {
  ZelDragEvent event;
  if (!makeDragEvent(&event, sender)) return false;
  fire(dragCompleted, event);
  return true;
}

void ZelGraphicsWindow::draggingExited(const ZelDraggingInfo &sender) {
  ZelDragEvent event;
  if (makeDragEvent(&event, sender)) fire(dragExited, event);
}
