-- The allowed categories as the listing read them before they were counted: every tag of every image.
SELECT DISTINCT SPLIT_PART(t, ':', 1) as category FROM images, unnest(tag_names) as t WHERE t LIKE '%:%';
