-- The allowed categories as the listing reads them now.
SELECT category FROM image_categories;
