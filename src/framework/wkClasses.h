// The framework's object model: persistent objects with Assign, owned collections
// with update brackets, and components with owners, names, a loading state and
// free notification. Strings and streams live in wkClassesStrings.h and
// wkClassesStreams.h and are included here for convenience.
#pragma once
#include <string>
#include <vector>

#include "framework/wkClassesStreams.h"
#include "framework/wkClassesStrings.h"
#include "framework/wkSysUtils.h"

// An object whose contents can be copied from another with Assign.
class TPersistent : public TObject {
 public:
  // Copies Source into this object. The base asks Source to assign itself to this
  // object; when neither side knows the other, EConvertError is raised.
  virtual void Assign(TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest);
  [[noreturn]] void AssignError(TPersistent* Source);
};

class TCollection;

// One element of an owning collection; it knows its collection and index.
class TCollectionItem : public TPersistent {
 public:
  // With a collection given, the item appends itself to it.
  explicit TCollectionItem(TCollection* Collection = nullptr);
  ~TCollectionItem() override;
  TCollection* GetCollection() const { return FCollection; }
  // Moves the item to another collection (or out of any with nullptr).
  void SetCollection(TCollection* Value);
  int GetIndex() const;
  int GetID() const { return FID; }

 protected:
  // Tells the collection that this item (or, with AllItems, every item) changed.
  virtual void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

// An owning, ordered list of items. Structural changes call Update(nullptr) unless an
// update bracket is open; the closing EndUpdate calls it once.
class TCollection : public TPersistent {
 public:
  TCollection() = default;
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  TCollectionItem* Add();
  TCollectionItem* Insert(int Index);
  void Delete(int Index);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* GetItem(int Index) const;
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  void Assign(TPersistent* Source) override;

 protected:
  // Makes a new, unattached item of the collection's item class.
  virtual TCollectionItem* CreateItem();
  // The change hook; Item is nullptr for a structural change.
  virtual void Update(TCollectionItem* Item);
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;
  bool FDestroying = false;
};

// Typed view of a collection's items; its new items are of class Made, Item or one
// derived from it.
template <class Item, class Base = TCollection, class Made = Item>
class TOwnedCollection : public Base {
 public:
  using Base::Base;
  Item* Add() { return static_cast<Item*>(Base::Add()); }
  Item* GetItem(int Index) const { return static_cast<Item*>(Base::GetItem(Index)); }
  Item* operator[](int Index) const { return GetItem(Index); }

 protected:
  TCollectionItem* CreateItem() override { return new Made(); }
};

enum TComponentStateFlag : unsigned {
  csLoading = 1,
  csReading = 2,
  csWriting = 4,
  csDestroying = 8,
  csDesigning = 16,
};
using TComponentState = unsigned;
enum TOperation { opInsert, opRemove };

// A component: owned by another component (which frees it), with a name, a loading
// state and free notification (a component told when another one goes away).
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* GetOwner() const { return FOwner; }
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  TComponentState GetComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* GetComponent(int Index) const { return FComponents.at(static_cast<size_t>(Index)); }
  TComponent* FindComponent(const std::string& Name) const;

  // Asks AComponent to call this component's Notification(AComponent, opRemove)
  // when it is destroyed (and the reverse, so that either side may go first).
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Reading the stored settings: setters only store while loading; EndLoading
  // clears the state and calls Loaded.
  void BeginLoading();
  void EndLoading();

  // Marks the component (and what it owns) as being destroyed.
  void Destroying();

 protected:
  // The framework's notice that AComponent is being inserted or removed.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called once after the stored settings have been read.
  virtual void Loaded();
  void SetDesigning(bool Value);

 private:
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);
  TComponent* FOwner = nullptr;
  std::string FName;
  TComponentState FComponentState = 0;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};
